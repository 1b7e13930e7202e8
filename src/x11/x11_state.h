// What the X11 platform keeps between calls: the capture connection with its
// shared-memory image, and the input connection. Only x11 sources see this.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "x11/lent_keys.h"
#include "x11/x_connection.h"

namespace tolvane::x11 {

struct captureState {
  std::unique_ptr<xConnection> conn;  // its lock guards everything below
  bool shm = false;                   // MIT-SHM usable
  bool xfixes = false;                // cursor image available
  XImage* image = nullptr;            // the shared image, when shm
  XShmSegmentInfo segment{};
  int iw = 0;  // size the image or buffer was made for
  int ih = 0;
  std::vector<std::uint8_t> buf;  // the frame when capturing without MIT-SHM

  void dropImage();
  ~captureState() { dropImage(); }
};

struct inputState {
  std::unique_ptr<xConnection> conn;  // its lock guards every input call
  std::unique_ptr<lentKeys> lent;     // declared after conn: goes first
};

}  // namespace tolvane::x11
