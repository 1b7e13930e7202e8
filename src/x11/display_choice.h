// Whether this process can share an X display, from its environment alone.
#pragma once

#include <string>

namespace tolvane::x11 {

struct displayChoice {
  std::string name;    // the display to open; empty when there is none
  std::string reason;  // why there is none, for the one line on standard error
};

// display and wayland: the values of DISPLAY and WAYLAND_DISPLAY, null when unset.
displayChoice chooseDisplay(const char* display, const char* wayland);

// The line said when the display named could not be opened.
std::string cannotOpenReason(const std::string& name);

// The whole line on standard error when the agent runs without a desktop.
std::string headlessLine(const std::string& reason);

}  // namespace tolvane::x11
