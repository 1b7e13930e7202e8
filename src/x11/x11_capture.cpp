// screenSize and capture: the primary monitor through MIT-SHM into one kept
// shared image (plain XGetImage where MIT-SHM cannot be used), with the
// cursor from XFixes drawn in.
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "x11/cursor_blend.h"
#include "x11/x11_platform.h"
#include "x11/x11_state.h"

namespace tolvane::x11 {
namespace {

// The seam's pixel order is what a 32-bit little-endian TrueColor image
// already holds; anything else would need a conversion we do not make.
result<std::monostate> checkFormat(const XImage* img) {
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
      img->green_mask == 0xff00 && img->blue_mask == 0xff) {
    return std::monostate{};
  }
  return fail("unsupported X visual: depth " + std::to_string(img->depth) + ", " +
              std::to_string(img->bits_per_pixel) + " bits a pixel; Tolvane needs 24-bit colour " +
              "in 32-bit pixels");
}

void copyRows(const XImage* img, std::uint8_t* out, int w, int h) {
  const auto row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    std::memcpy(out + y * row, img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line, row);
  }
}

void drawCursor(captureState& s, std::uint8_t* frame, const monitorRect& m) {
  if (!s.xfixes) return;
  XFixesCursorImage* ci = XFixesGetCursorImage(s.conn->display());
  if (!ci) return;
  blendCursor(frame, m.width, m.height,
              cursorImage{ci->pixels, ci->width, ci->height,
                          static_cast<std::int64_t>(ci->x) - ci->xhot - m.x,
                          static_cast<std::int64_t>(ci->y) - ci->yhot - m.y});
  XFree(ci);
}

// Makes the shared image for w × h; false when MIT-SHM turns out unusable.
bool makeSharedImage(captureState& s, int w, int h) {
  Display* d = s.conn->display();
  const int screen = DefaultScreen(d);
  s.image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                            &s.segment, w, h);
  if (!s.image) return false;
  s.segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(s.image->bytes_per_line) * h,
                           IPC_CREAT | 0600);
  if (s.segment.shmid < 0) {
    XDestroyImage(s.image);
    s.image = nullptr;
    return false;
  }
  s.segment.shmaddr = s.image->data = static_cast<char*>(shmat(s.segment.shmid, nullptr, 0));
  s.segment.readOnly = False;
  const unsigned long errorsBefore = s.conn->errors();
  const bool attached = s.segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &s.segment);
  XSync(d, False);
  // Both ends hold it now (or never will): it goes away with the last of them.
  shmctl(s.segment.shmid, IPC_RMID, nullptr);
  if (!attached || s.conn->errors() != errorsBefore) {
    // A server on another machine cannot reach our memory.
    if (s.segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s.segment.shmaddr);
    s.image->data = nullptr;
    XDestroyImage(s.image);
    s.image = nullptr;
    s.segment = {};
    return false;
  }
  s.iw = w;
  s.ih = h;
  return true;
}

}  // namespace

void captureState::dropImage() {
  if (!image) return;
  if (!conn->lost()) {
    XShmDetach(conn->display(), &segment);
    XSync(conn->display(), False);
  }
  shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  image = nullptr;
  segment = {};
  iw = ih = 0;
}

screenDims x11Platform::screenSize() {
  std::lock_guard lock(in_->conn->mu);
  const monitorRect m = in_->conn->primaryMonitor();
  return {m.width, m.height};
}

bool x11Platform::sharedMemoryCapture() {
  std::lock_guard lock(cap_->conn->mu);
  return cap_->shm;
}

result<frameView> x11Platform::capture() {
  captureState& s = *cap_;
  std::lock_guard lock(s.conn->mu);
  if (s.conn->lost()) return fail("the X display is gone");
  Display* d = s.conn->display();
  // Events nobody asked for (keyboard map changes) would pile up unread.
  while (XEventsQueued(d, QueuedAlready) > 0) {
    XEvent ignored;
    XNextEvent(d, &ignored);
  }
  const monitorRect m = s.conn->primaryMonitor();
  if (m.width <= 0 || m.height <= 0) return fail(s.conn->lost() ? "the X display is gone" : "no screen");

  if (s.shm && (!s.image || s.iw != m.width || s.ih != m.height)) {
    s.dropImage();
    if (!makeSharedImage(s, m.width, m.height)) s.shm = false;
  }
  if (s.shm) {
    if (auto ok = checkFormat(s.image); !ok) return ok.err();
    if (!XShmGetImage(d, s.conn->root(), s.image, m.x, m.y, AllPlanes)) {
      return fail(s.conn->lost() ? "the X display is gone" : "XShmGetImage failed");
    }
    auto* pixels = reinterpret_cast<std::uint8_t*>(s.image->data);
    if (s.image->bytes_per_line != m.width * 4) {
      // Never seen with 32-bit pixels; kept honest all the same.
      s.buf.resize(static_cast<std::size_t>(m.width) * m.height * 4);
      copyRows(s.image, s.buf.data(), m.width, m.height);
      pixels = s.buf.data();
    }
    drawCursor(s, pixels, m);
    return frameView{pixels, m.width, m.height};
  }

  XImage* img = XGetImage(d, s.conn->root(), m.x, m.y, static_cast<unsigned>(m.width),
                          static_cast<unsigned>(m.height), AllPlanes, ZPixmap);
  if (!img) return fail(s.conn->lost() ? "the X display is gone" : "XGetImage failed");
  auto format = checkFormat(img);
  if (format) {
    if (s.iw != m.width || s.ih != m.height) {
      // A fresh buffer: one handed out at the old size is never written again.
      s.buf = std::vector<std::uint8_t>(static_cast<std::size_t>(m.width) * m.height * 4);
      s.iw = m.width;
      s.ih = m.height;
    }
    copyRows(img, s.buf.data(), m.width, m.height);
  }
  XDestroyImage(img);
  if (!format) return format.err();
  drawCursor(s, s.buf.data(), m);
  return frameView{s.buf.data(), m.width, m.height};
}

}  // namespace tolvane::x11
