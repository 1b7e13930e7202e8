#include "x11/keep_above.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace tolvane::x11 {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto kLookEvery = std::chrono::milliseconds(100);

// EWMH: _NET_WM_STATE_ADD, and "a normal application" as the source.
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

// The 32-bit items of a property (CARDINAL or WINDOW), empty when absent.
std::vector<unsigned long> longs(Display* d, Window w, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data && actualType == type && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

struct aboveKeeper::atoms {
  Atom pid;
  Atom clientList;
  Atom state;
  Atom above;
};

aboveKeeper::aboveKeeper(std::string displayName, std::chrono::milliseconds limit)
    : displayName_(std::move(displayName)),
      giveUpAt_(clock::now() + limit),
      nextLook_(clock::now()) {}

aboveKeeper::~aboveKeeper() = default;

bool aboveKeeper::step(pid_t pid) {
  const auto now = clock::now();
  if (now >= giveUpAt_) return true;
  if (now < nextLook_) return false;
  nextLook_ = now + kLookEvery;
  if (!conn_) {
    auto opened = xConnection::open(displayName_);
    if (!opened) return true;  // the dialog still shows, just not raised
    conn_ = std::move(*opened);
    std::lock_guard lock(conn_->mu);
    Display* d = conn_->display();
    atoms_.reset(new atoms{
        XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "_NET_CLIENT_LIST", False),
        XInternAtom(d, "_NET_WM_STATE", False), XInternAtom(d, "_NET_WM_STATE_ABOVE", False)});
  }
  std::lock_guard lock(conn_->mu);
  if (conn_->lost()) return true;
  Display* d = conn_->display();
  const Window root = conn_->root();

  // A window manager lists the windows it manages (ours, not its frames);
  // without one the top-level windows are the root's children.
  std::vector<unsigned long> candidates = longs(d, root, atoms_->clientList, XA_WINDOW);
  if (candidates.empty()) {
    Window ignored = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &ignored, &ignored, &children, &count) && children) {
      candidates.assign(children, children + count);
      XFree(children);
    }
  }
  for (const unsigned long w : candidates) {
    const auto owner = longs(d, w, atoms_->pid, XA_CARDINAL);
    if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attrs{};
    // GTK sets the pid on windows it never shows too; the dialog is the shown one.
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) continue;

    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atoms_->state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = kStateAdd;
    e.xclient.data.l[1] = static_cast<long>(atoms_->above);
    e.xclient.data.l[3] = kSourceApplication;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(d, w);
    XSync(d, False);
    return true;
  }
  return conn_->lost();
}

}  // namespace tolvane::x11
