// newPlatform on Linux: the X11 desktop when DISPLAY opens, else the headless
// stand-in with one line on standard error saying why.
#include <cstdio>
#include <cstdlib>

#include "platform/headless_platform.h"
#include "x11/display_choice.h"
#include "x11/x11_platform.h"

namespace tolvane {

std::unique_ptr<platform> newPlatform() {
  const x11::displayChoice choice = x11::chooseDisplay(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  std::string reason = choice.reason;
  if (!choice.name.empty()) {
    auto opened = x11::openX11Platform(choice.name);
    if (opened) return std::move(*opened);
    reason = opened.err().message;
  }
  std::fprintf(stderr, "%s\n", x11::headlessLine(reason).c_str());
  return newHeadlessPlatform();
}

}  // namespace tolvane
