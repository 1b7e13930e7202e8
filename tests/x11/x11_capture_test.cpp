// capture and screenSize against a real X server: the pixels equal what xwd
// dumps of the same screen, through MIT-SHM and through plain XGetImage,
// also after the screen's size changed; the cursor lands at its hot spot.
#include "x11/x11_fixture.h"

#include <X11/Xutil.h>

#include <cstring>

namespace tolvane::x11::testing {
namespace {

struct image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB a pixel
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The screen as `xwd -root` dumps it (24/32-bit TrueColor only).
image xwdRoot(const std::string& display) {
  const auto run = tolvane::testing::runOn(display, {"xwd", "-root", "-silent"});
  image img;
  if (run.status != 0 || run.out.size() < 100) return img;
  const std::string& s = run.out;
  const std::uint32_t headerSize = be32(s, 0);
  const std::uint32_t byteOrder = be32(s, 7 * 4);
  const std::uint32_t bpp = be32(s, 11 * 4);
  const std::uint32_t bytesPerLine = be32(s, 12 * 4);
  const std::uint32_t ncolors = be32(s, 19 * 4);
  img.width = static_cast<int>(be32(s, 4 * 4));
  img.height = static_cast<int>(be32(s, 5 * 4));
  if (bpp != 32) return {};
  const std::size_t data = headerSize + ncolors * 12;
  if (s.size() < data + static_cast<std::size_t>(bytesPerLine) * img.height) return {};
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const std::size_t at = data + y * bytesPerLine + x * 4;
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
        v |= byteOrder == LSBFirst ? b << (8 * i) : b << (8 * (3 - i));
      }
      img.rgb.push_back(v & 0xffffff);
    }
  }
  return img;
}

std::uint32_t pixelAt(const frameView& f, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = f.pixels + (y * f.width + x) * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

class x11CaptureTest : public x11Fixture {
 protected:
  // Paints the root with many colours, so a shifted or swapped copy shows.
  void paintRoot(int w, int h) {
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int y = 0; y < h; y += 8) {
      for (int x = 0; x < w; x += 8) {
        XSetForeground(d, gc, static_cast<unsigned long>((x * 7 % 256) << 16 | (y * 5 % 256) << 8 | ((x + y) % 256)));
        XFillRectangle(d, root, gc, x, y, 8, 8);
      }
    }
    XSetForeground(d, gc, 0xffffff);
    XDrawPoint(d, root, gc, w - 1, h - 1);
    XFreeGC(d, gc);
    XSync(d, False);
  }
  // A cursor of one colour, w × h, with its hot spot at (hx, hy); a 0 × 0 one is invisible.
  void setCursor(unsigned w, unsigned h, unsigned hx, unsigned hy) {
    Window root = DefaultRootWindow(d);
    Pixmap shape = XCreatePixmap(d, root, w ? w : 1, h ? h : 1, 1);
    GC gc = XCreateGC(d, shape, 0, nullptr);
    XSetForeground(d, gc, w ? 1 : 0);
    XFillRectangle(d, shape, gc, 0, 0, w ? w : 1, h ? h : 1);
    XColor red{};
    red.red = 0xffff;
    red.flags = DoRed | DoGreen | DoBlue;
    Cursor c = XCreatePixmapCursor(d, shape, shape, &red, &red, hx, hy);
    XDefineCursor(d, root, c);
    XFreeGC(d, gc);
    XFreePixmap(d, shape);
    XSync(d, False);
  }
  void expectEqualsXwd(const frameView& f) {
    const image ref = xwdRoot(xvfb->name());
    ASSERT_EQ(ref.width, f.width);
    ASSERT_EQ(ref.height, f.height);
    std::int64_t differing = 0;
    for (std::int64_t y = 0; y < f.height; ++y) {
      for (std::int64_t x = 0; x < f.width; ++x) {
        differing += pixelAt(f, x, y) != ref.rgb[static_cast<std::size_t>(y * f.width + x)];
      }
    }
    EXPECT_EQ(differing, 0);
  }
};

TEST_F(x11CaptureTest, EqualsXwdThroughSharedMemoryAndPlainGetImageAlsoAfterASizeChange) {
  for (bool noShm : {false, true}) {
    SCOPED_TRACE(noShm ? "XGetImage" : "MIT-SHM");
    x11Options options;
    options.noShm = noShm;
    start("640x480x24", options);
    EXPECT_EQ(p->sharedMemoryCapture(), !noShm);
    setCursor(0, 0, 0, 0);
    paintRoot(640, 480);
    EXPECT_EQ(p->screenSize().width, 640);
    EXPECT_EQ(p->screenSize().height, 480);
    auto first = p->capture();
    ASSERT_TRUE(first.ok()) << first.err().message;
    expectEqualsXwd(*first);

    // Xvfb shrinks its root (turning its one output off) but never grows past its start size.
    tolvane::testing::runOn(xvfb->name(), {"xrandr", "--fb", "320x200"});
    paintRoot(320, 200);
    EXPECT_EQ(p->screenSize().width, 320);
    EXPECT_EQ(p->screenSize().height, 200);
    auto second = p->capture();
    ASSERT_TRUE(second.ok()) << second.err().message;
    EXPECT_EQ(second->width, 320);
    EXPECT_EQ(second->height, 200);
    expectEqualsXwd(*second);
    TearDown();
    d = nullptr;
  }
}

TEST_F(x11CaptureTest, DrawsTheCursorAtThePointerMinusItsHotSpotClippedAtTheEdge) {
  start();
  setCursor(0, 0, 0, 0);
  paintRoot(640, 480);
  auto plain = p->capture();
  ASSERT_TRUE(plain.ok());
  const std::vector<std::uint8_t> before(plain->pixels, plain->pixels + 640 * 480 * 4);

  setCursor(12, 10, 5, 7);
  p->moveMouse(100, 80);
  auto withCursor = p->capture();
  ASSERT_TRUE(withCursor.ok());
  for (std::int64_t y = 60; y < 100; ++y) {
    for (std::int64_t x = 80; x < 120; ++x) {
      const bool inside = x >= 95 && x < 107 && y >= 73 && y < 83;
      const std::uint8_t* was = before.data() + (y * 640 + x) * 4;
      const std::uint32_t old = (std::uint32_t{was[2]} << 16) | (std::uint32_t{was[1]} << 8) | was[0];
      EXPECT_EQ(pixelAt(*withCursor, x, y), inside ? 0xff0000u : old) << x << "," << y;
    }
  }

  // At the bottom-right corner only the part on the screen is drawn.
  p->moveMouse(639, 479);
  auto corner = p->capture();
  ASSERT_TRUE(corner.ok());
  EXPECT_EQ(pixelAt(*corner, 634, 472), 0xff0000u);
  EXPECT_EQ(pixelAt(*corner, 639, 479), 0xff0000u);
}

TEST_F(x11CaptureTest, A16BitScreenIsRefusedInWordsNotSentAsGarbage) {
  start("640x480x16");
  auto f = p->capture();
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.err().message,
            "unsupported X visual: depth 16, 16 bits a pixel; Tolvane needs 24-bit colour in 32-bit pixels");
  EXPECT_EQ(p->screenSize().width, 640);  // input still works on such a screen
}

TEST_F(x11CaptureTest, ADisplayThatGoesAwayGivesErrorsNotACrash) {
  start();
  ASSERT_TRUE(p->capture().ok());
  XCloseDisplay(d);
  d = nullptr;
  xvfb->stop();
  auto gone = p->capture();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.err().message, "the X display is gone");
  // The input side learns of it on its next call and stays quiet after.
  p->moveMouse(1, 1);
  p->typeText("x");
  EXPECT_EQ(p->screenSize().width, 0);
  EXPECT_FALSE(p->capture().ok());
}

}  // namespace
}  // namespace tolvane::x11::testing
