// ask and alert as zenity dialogs on the display we share, and the
// platform's opening.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

#include "x11/x11_platform.h"
#include "x11/x11_state.h"

namespace tolvane::x11 {
namespace {

// zenity's own limit, in whole seconds, is only the backstop for a dialog
// that outlives us; our deadline, a second earlier, is the one that counts.
std::string backstopSeconds(std::chrono::nanoseconds t) {
  // Rounds up to whole seconds and adds one, so zenity's own timeout always fires after ours: 2.3
  // s becomes 3 and then "4", and exactly 60 s gives "61".
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(t).count() + 1);
}

}  // namespace

x11Platform::x11Platform(std::string name, x11Options options, std::unique_ptr<captureState> cap,
                         std::unique_ptr<inputState> in)
    : name_(std::move(name)), options_(std::move(options)), cap_(std::move(cap)), in_(std::move(in)) {}

x11Platform::~x11Platform() = default;

void x11Platform::init() {}

bool x11Platform::ask(const std::string& title, const std::string& text,
                      std::chrono::nanoseconds timeout) {
  // DISPLAY is the name this platform was opened with, so the dialog shows on the display being
  // shared. --default-cancel makes No the default answer, and --no-markup shows the title and text
  // literally.
  const dialogRun run = runDialog(
      {options_.dialogProgram, "--question", "--title=" + title, "--text=" + text, "--no-markup",
       "--default-cancel", "--ok-label=_Yes", "--cancel-label=_No", "--timeout=" + backstopSeconds(timeout)},
      {"DISPLAY=" + name_, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"}, timeout, options_.dialogs);
  // Only a dialog that never started is reported; one that ran out of time or ended any other way
  // becomes No without a word.
  if (run.end == dialogRun::how::notStarted) {
    std::fprintf(stderr, "Tolvane: cannot ask \"%s\" (%s); counted as No\n", title.c_str(),
                 run.reason.c_str());
  }
  // Yes only when the program ran and exited with status 0. A deadline, a signal or any other
  // status reads as No.
  return run.end == dialogRun::how::exited && run.status == 0;
}

void x11Platform::alert(const std::string& title, const std::string& text) {
  // No deadline and no zenity --timeout: the error stays up until the user closes it.
  const dialogRun run =
      runDialog({options_.dialogProgram, "--error", "--title=" + title, "--text=" + text, "--no-markup"},
                {"DISPLAY=" + name_, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"}, std::nullopt, options_.dialogs);
  // When no window can be shown, stderr is the one place the title and text still reach.
  if (run.end == dialogRun::how::notStarted) {
    std::fprintf(stderr, "Tolvane: cannot show a window (%s); %s: %s\n", run.reason.c_str(), title.c_str(),
                 text.c_str());
  }
}

result<std::unique_ptr<x11Platform>> openX11Platform(const std::string& displayName, x11Options options) {
  // Two separate connections, one for capture and one for input. If the second fails, returning
  // destroys the first.
  auto capConn = xConnection::open(displayName);
  if (!capConn) return capConn.err();
  auto inConn = xConnection::open(displayName);
  if (!inConn) return inConn.err();

  Display* in = (*inConn)->display();
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // Input needs XTEST, so it is checked on the input connection. The out-parameters are scratch
  // space and are reused below.
  if (!XTestQueryExtension(in, &event, &error, &major, &minor)) {
    return fail("the X server at " + displayName + " lacks the XTEST extension, so input cannot reach it");
  }

  auto cap = std::make_unique<captureState>();
  cap->conn = std::move(*capConn);
  Display* cd = cap->conn->display();
  // MIT-SHM is used only when the options allow it and the server offers it.
  cap->shm = !options.noShm && XShmQueryExtension(cd);
  cap->xfixes = XFixesQueryExtension(cd, &event, &error);
  if (cap->xfixes) {
    XFixesQueryVersion(cd, &major, &minor);  // announces the version we speak
  }
  auto inp = std::make_unique<inputState>();
  inp->conn = std::move(*inConn);
  // The spare-key bookkeeping is built on the input connection once that connection belongs to
  // inp.
  inp->lent = std::make_unique<lentKeys>(*inp->conn, options.keymapHold);
  // The constructor is private and this function is its friend, so std::make_unique cannot call it
  // and plain new is used.
  return std::unique_ptr<x11Platform>(
      new x11Platform(displayName, std::move(options), std::move(cap), std::move(inp)));
}

}  // namespace tolvane::x11
