// The one seam between Tolvane and the desktop of the person being helped.
// Everything the agent does to the desktop goes through these ten operations,
// so the rules above it run against any desktop, or against a fake in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace tolvane {

// A captured screen: width × height pixels, rows top first without gaps,
// 4 bytes a pixel in the order blue, green, red, unused. The storage belongs
// to the platform and stays valid until its next capture().
struct frameView {
  const std::uint8_t* pixels = nullptr;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct screenDims {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

class platform {
 public:
  virtual ~platform() = default;

  // Shows a message with one way to acknowledge it; returns once acknowledged.
  virtual void alert(const std::string& title, const std::string& text) = 0;
  // A Yes/No question, No selected in advance. True only for Yes; No, the
  // time-out and any failure to show the question give false.
  virtual bool ask(const std::string& title, const std::string& text,
                   std::chrono::nanoseconds timeout) = 0;
  // The whole primary screen with the cursor drawn in.
  virtual result<frameView> capture() = 0;
  // Prepares the process; called once, before any other operation.
  virtual void init() = 0;
  // Presses or releases a key given as a Windows virtual-key code and flag.
  virtual void key(std::uint16_t vk, bool ext, bool down) = 0;
  // 0 left, 1 middle, 2 right; at the pointer's current position.
  virtual void mouseButton(std::int64_t button, bool down) = 0;
  virtual void moveMouse(std::int64_t x, std::int64_t y) = 0;
  // 0 for a dimension that cannot be measured.
  virtual screenDims screenSize() = 0;
  // Types the text independent of the keyboard layout: tab as Tab, line feed
  // as Enter, carriage return not at all.
  virtual void typeText(const std::string& text) = 0;
  // Positive dy scrolls down, positive dx scrolls right, in whole notches.
  virtual void wheel(std::int64_t dx, std::int64_t dy) = 0;
};

// The platform of this process: the Windows desktop on Windows; on Linux the
// X11 desktop when DISPLAY opens, else an honest headless stand-in that shows
// nothing and grants nothing.
std::unique_ptr<platform> newPlatform();

}  // namespace tolvane
