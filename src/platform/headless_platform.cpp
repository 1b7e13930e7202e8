// The platform on a machine without a supported desktop: it cannot show a
// question, so every question counts as No, and it has no screen to share.
#include <cstdio>

#include "platform/headless_platform.h"

namespace tolvane {
namespace {

class headlessPlatform final : public platform {
 public:
  void alert(const std::string& title, const std::string& text) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
  bool ask(const std::string&, const std::string&, std::chrono::nanoseconds) override {
    return false;
  }
  result<frameView> capture() override { return fail("no screen"); }
  void init() override {}
  void key(std::uint16_t, bool, bool) override {}
  void mouseButton(std::int64_t, bool) override {}
  void moveMouse(std::int64_t, std::int64_t) override {}
  screenDims screenSize() override { return {}; }
  void typeText(const std::string&) override {}
  void wheel(std::int64_t, std::int64_t) override {}
};

}  // namespace

std::unique_ptr<platform> newHeadlessPlatform() { return std::make_unique<headlessPlatform>(); }

}  // namespace tolvane
