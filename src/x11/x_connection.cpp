#include "x11/x_connection.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <map>

#include "x11/display_choice.h"

namespace tolvane::x11 {
namespace {

std::mutex errorsMu;
std::map<Display*, unsigned long>& errorCounts() {
  static std::map<Display*, unsigned long> counts;
  return counts;
}

// Xlib's default handler prints and exits; a refused request is no reason to
// end the agent, so the error is counted for its connection and dropped.
int countError(Display* d, XErrorEvent*) {
  std::lock_guard lock(errorsMu);
  ++errorCounts()[d];
  return 0;
}

// Called before the connection's exit handler; nothing to do here.
int ignoreIoError(Display*) { return 0; }

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(countError);
    XSetIOErrorHandler(ignoreIoError);
  });
}

}  // namespace

result<std::unique_ptr<xConnection>> xConnection::open(const std::string& name) {
  installHandlers();
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return fail(cannotOpenReason(name));
  std::unique_ptr<xConnection> c(new xConnection(d));
  // Without this, a server that goes away ends the whole process.
  XSetIOErrorExitHandler(d, &xConnection::onLost, c.get());
  int eventBase = 0;
  int errorBase = 0;
  c->randr_ = XRRQueryExtension(d, &eventBase, &errorBase);
  return c;
}

xConnection::~xConnection() {
  if (!lost()) XCloseDisplay(d_);
  std::lock_guard lock(errorsMu);
  errorCounts().erase(d_);
}

void xConnection::onLost(Display*, void* self) { static_cast<xConnection*>(self)->lost_ = true; }

unsigned long xConnection::errors() const {
  std::lock_guard lock(errorsMu);
  auto it = errorCounts().find(d_);
  return it == errorCounts().end() ? 0 : it->second;
}

monitorRect xConnection::primaryMonitor() {
  if (lost()) return {};
  Window rootWin = root();
  Window ignoredRoot = 0;
  int rx = 0;
  int ry = 0;
  unsigned int rw = 0;
  unsigned int rh = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  // The root's size as the server has it now (Xlib's own copy is from the connection's start).
  if (!XGetGeometry(d_, rootWin, &ignoredRoot, &rx, &ry, &rw, &rh, &border, &depth) || lost()) return {};
  monitorRect whole{0, 0, static_cast<int>(rw), static_cast<int>(rh)};
  if (!randr_) return whole;

  monitorRect m = whole;
  if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, rootWin)) {
    if (RROutput primary = XRRGetOutputPrimary(d_, rootWin)) {
      if (XRROutputInfo* out = XRRGetOutputInfo(d_, res, primary)) {
        if (out->crtc) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d_, res, out->crtc)) {
            if (crtc->width > 0 && crtc->height > 0) {
              m = {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
            }
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(out);
      }
    }
    XRRFreeScreenResources(res);
  }
  // A monitor reaching past the root (in the middle of a size change) is cut to it.
  m.x = std::clamp(m.x, 0, whole.width);
  m.y = std::clamp(m.y, 0, whole.height);
  m.width = std::max(0, std::min(m.width, whole.width - m.x));
  m.height = std::max(0, std::min(m.height, whole.height - m.y));
  return lost() ? monitorRect{} : m;
}

}  // namespace tolvane::x11
