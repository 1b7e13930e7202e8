#include "x11/display_choice.h"

namespace tolvane::x11 {

displayChoice chooseDisplay(const char* display, const char* wayland) {
  if (display && *display) return {display, ""};
  if (wayland && *wayland) {
    return {"", "a Wayland session without XWayland access; Tolvane shares only X11 desktops"};
  }
  return {"", "no DISPLAY is set"};
}

std::string cannotOpenReason(const std::string& name) {
  return "cannot open display " + name;
}

std::string headlessLine(const std::string& reason) {
  return "Tolvane runs without a desktop (" + reason +
         "): every question counts as No and nothing can be shown";
}

}  // namespace tolvane::x11
