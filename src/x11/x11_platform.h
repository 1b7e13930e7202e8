// The X11 desktop behind the platform seam: zenity for the dialogs, MIT-SHM
// and XFixes for the screen with its cursor, XTest for the viewer's input.
// Capture and input each have their own X connection under their own lock
// (docs/linux-desktop.md says why).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/platform.h"
#include "x11/dialog_process.h"

namespace tolvane::x11 {

struct x11Options {
  // The dialog program; tests point it elsewhere to see it missing.
  std::string dialogProgram = "zenity";
  dialogWaits dialogs;
  // How long a spare key that typeText bound to a character keeps it after
  // its last use: time for every client to read the changed keyboard map.
  std::chrono::milliseconds keymapHold{2000};
  // Capture with plain XGetImage even where MIT-SHM works (for tests).
  bool noShm = false;
};

struct captureState;
struct inputState;

class x11Platform final : public platform {
 public:
  ~x11Platform() override;

  void alert(const std::string& title, const std::string& text) override;
  bool ask(const std::string& title, const std::string& text,
           std::chrono::nanoseconds timeout) override;
  result<frameView> capture() override;
  void init() override;
  void key(std::uint16_t vk, bool ext, bool down) override;
  void mouseButton(std::int64_t button, bool down) override;
  void moveMouse(std::int64_t x, std::int64_t y) override;
  screenDims screenSize() override;
  void typeText(const std::string& text) override;
  void wheel(std::int64_t dx, std::int64_t dy) override;

  // Whether capture goes through MIT-SHM (false after a fall-back to XGetImage).
  bool sharedMemoryCapture();

 private:
  friend result<std::unique_ptr<x11Platform>> openX11Platform(const std::string&, x11Options);
  x11Platform(std::string name, x11Options options, std::unique_ptr<captureState> cap,
              std::unique_ptr<inputState> in);

  std::string name_;
  x11Options options_;
  std::unique_ptr<captureState> cap_;
  std::unique_ptr<inputState> in_;
};

// Opens both connections to the display named; the error says why not.
result<std::unique_ptr<x11Platform>> openX11Platform(const std::string& displayName,
                                                     x11Options options = {});

}  // namespace tolvane::x11
