// One private Xvfb per test, the X11 platform on it, and a connection of the
// test's own for setting the scene and checking what happened.
#pragma once

// gtest before Xlib: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <memory>
#include <string>

#include "support/xvfb/xvfb_server.h"
#include "x11/x11_platform.h"

namespace tolvane::x11::testing {

class x11Fixture : public ::testing::Test {
 protected:
  // size as Xvfb takes it; options for the platform.
  void start(const std::string& size = "640x480x24", x11Options options = {}) {
    xvfb = std::make_unique<tolvane::testing::xvfbServer>(size);
    ASSERT_TRUE(xvfb->running()) << xvfb->error();
    auto opened = openX11Platform(xvfb->name(), std::move(options));
    ASSERT_TRUE(opened.ok()) << opened.err().message;
    p = std::move(*opened);
    p->init();
    d = XOpenDisplay(xvfb->name().c_str());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    p.reset();
    xvfb.reset();
  }

  std::unique_ptr<tolvane::testing::xvfbServer> xvfb;
  std::unique_ptr<x11Platform> p;
  Display* d = nullptr;
};

}  // namespace tolvane::x11::testing
