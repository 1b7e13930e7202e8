// The X client of the viewer benchmark, on the display in DISPLAY:
//   x-screen-painter animate FPS     the whole screen changes FPS times a second
//                                    (four desktop-like pictures in turn, each a
//                                    little darker than the one before, so every
//                                    tile differs from the last frame's)
//   x-screen-painter click X Y W H   a window that swaps its colour on every click
// Prints "ready" once the first picture is on the screen, then runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_frames.h"

namespace {

// An override-redirect window (nothing manages windows on the benchmark's
// display) mapped and drawn before this returns.
Window openWindow(Display* d, int x, int y, unsigned w, unsigned h, unsigned long background,
                  long events) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = background;
  a.event_mask = events | StructureNotifyMask;
  Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(d, win);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  return win;
}

int animate(Display* d, int fps) {
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  Window win = openWindow(d, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
  GC gc = XCreateGC(d, win, 0, nullptr);
  std::vector<Pixmap> pictures;
  for (std::uint32_t k = 0; k < 4; ++k) {
    std::vector<std::uint8_t> frame = tolvane::bench::screenLikeFrame(w, h, k + 1);
    for (std::size_t i = 0; i < frame.size(); i += 4)
      for (std::size_t c = 0; c < 3; ++c)
        frame[i + c] = static_cast<std::uint8_t>(frame[i + c] > 8 * k ? frame[i + c] - 8 * k : 0);
    Pixmap p = XCreatePixmap(d, win, static_cast<unsigned>(w), static_cast<unsigned>(h),
                             static_cast<unsigned>(DefaultDepth(d, screen)));
    XImage* img =
        XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                     ZPixmap, 0, reinterpret_cast<char*>(frame.data()), static_cast<unsigned>(w),
                     static_cast<unsigned>(h), 32, w * 4);
    XPutImage(d, p, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    img->data = nullptr;  // the vector owns the pixels
    XDestroyImage(img);
    pictures.push_back(p);
  }
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  auto next = std::chrono::steady_clock::now();
  for (std::size_t n = 0;; ++n) {
    XCopyArea(d, pictures[n % pictures.size()], win, gc, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h), 0, 0);
    XSync(d, False);
    if (n == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
}

int click(Display* d, int x, int y, unsigned w, unsigned h) {
  const unsigned long colours[] = {0x202020, 0xf0f0f0};
  Window win = openWindow(d, x, y, w, h, colours[0], ButtonPressMask);
  XClearWindow(d, win);
  XSync(d, False);
  std::puts("ready");
  std::fflush(stdout);
  for (int shown = 0;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != ButtonPress) continue;
    shown ^= 1;
    XSetWindowBackground(d, win, colours[shown]);
    XClearWindow(d, win);
    XFlush(d);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool animating = mode == "animate" && argc == 3;
  const bool clicking = mode == "click" && argc == 6;
  if (!animating && !clicking) {
    std::fprintf(stderr, "usage: x-screen-painter animate FPS | click X Y W H\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x-screen-painter: cannot open the display in DISPLAY\n");
    return 1;
  }
  if (animating) {
    const int fps = std::atoi(argv[2]);
    if (fps < 1 || fps > 240) {
      std::fprintf(stderr, "x-screen-painter: FPS must be 1 to 240\n");
      return 2;
    }
    return animate(d, fps);
  }
  const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  if (w < 1 || h < 1) {
    std::fprintf(stderr, "x-screen-painter: W and H must be positive\n");
    return 2;
  }
  return click(d, std::atoi(argv[2]), std::atoi(argv[3]), static_cast<unsigned>(w),
               static_cast<unsigned>(h));
}
