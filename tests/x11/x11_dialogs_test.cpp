// ask and alert as real zenity dialogs on a private Xvfb, answered the way
// a person would with the keyboard (xdotool), and the time-out enforced.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "x11/dialog_process.h"
#include "x11/x11_fixture.h"

namespace tolvane::x11::testing {
namespace {

using namespace std::chrono_literals;
using tolvane::testing::runOn;

class x11DialogTest : public x11Fixture {
 protected:
  // The id of the window titled title, once it shows (at most 15 s).
  std::string waitForWindow(const std::string& title) {
    for (int i = 0; i < 150; ++i) {
      auto found = runOn(xvfb->name(), {"xdotool", "search", "--name", "^" + title + "$"});
      if (found.status == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  // Focuses the dialog (no window manager does it here) and presses keys.
  void press(const std::string& title, const std::string& keys) {
    const std::string id = waitForWindow(title);
    ASSERT_FALSE(id.empty()) << "no window titled " << title;
    // The dialog maps before it takes keys; give it a moment to settle.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(runOn(xvfb->name(), {"xdotool", "windowfocus", "--sync", id}).status, 0);
    ASSERT_EQ(runOn(xvfb->name(), {"xdotool", "key", "--clearmodifiers", keys}).status, 0);
  }
  // Our children other than the X server, living or not yet reaped.
  std::vector<std::string> dialogChildren() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
      if (ppid == getpid() && comm != "Xvfb") out.push_back(comm + " " + state);
    }
    return out;
  }
  // What the screen shows, once a window titled title has had time to draw.
  std::vector<std::uint8_t> screenWith(const std::string& title) {
    if (waitForWindow(title).empty()) return {};
    std::this_thread::sleep_for(700ms);
    auto f = p->capture();
    if (!f.ok()) return {};
    return {f->pixels, f->pixels + f->width * f->height * 4};
  }
};

TEST_F(x11DialogTest, KeyboardAnswersYesNoAndTheDefault) {
  start();
  struct row {
    const char* keys;
    bool want;
  } rows[] = {{"alt+y", true}, {"alt+n", false}, {"Escape", false}, {"Return", false}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.keys);
    const std::string title = "Question " + std::to_string(++n);
    auto answer = std::async(std::launch::async, [&] { return p->ask(title, "Allow?", 30s); });
    press(title, r.keys);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), r.want);
  }
}

TEST_F(x11DialogTest, ATimeOutAnswersNoAndLeavesNoDialogBehind) {
  x11Options options;
  options.dialogs.killGrace = 500ms;
  start("640x480x24", options);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(p->ask("Nobody answers", "Allow?", 1500ms));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 2700ms);  // zenity's own limit (3 s) would be later
  EXPECT_EQ(dialogChildren(), std::vector<std::string>{});  // neither running nor a zombie
}

TEST_F(x11DialogTest, MarkupIsShownLiterallyAndAlertReturnsAfterOk) {
  start();
  const std::string name = "Viewer <b>Eve</b> &amp; friends";
  auto asked = std::async(std::launch::async, [&] { return p->ask("Markup", name, 30s); });
  const auto ours = screenWith("Markup");
  press("Markup", "Escape");
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(asked.get());

  // The same question with the text escaped for markup shows it literally;
  // read as markup unescaped, it shows bold "Eve" and a bare "&".
  auto shown = [&](const std::string& text) {
    auto run = std::async(std::launch::async, [&] {
      return runDialog({"zenity", "--question", "--title=Markup", "--text=" + text, "--default-cancel",
                        "--ok-label=_Yes", "--cancel-label=_No"},
                       {"DISPLAY=" + xvfb->name(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"}, 30s);
    });
    auto screen = screenWith("Markup");
    press("Markup", "Escape");
    run.wait_for(10s);
    return screen;
  };
  const auto literal = shown("Viewer &lt;b&gt;Eve&lt;/b&gt; &amp;amp; friends");
  const auto asMarkup = shown(name);
  ASSERT_FALSE(ours.empty());
  EXPECT_TRUE(ours == literal);
  EXPECT_FALSE(ours == asMarkup);

  auto alerted = std::async(std::launch::async, [&] { p->alert("Tolvane", "The server said no."); });
  EXPECT_EQ(alerted.wait_for(300ms), std::future_status::timeout);  // waits for the person
  press("Tolvane", "Return");
  EXPECT_EQ(alerted.wait_for(10s), std::future_status::ready);
}

TEST_F(x11DialogTest, WithoutTheDialogProgramAskIsNoAndAlertGoesToStandardError) {
  x11Options options;
  options.dialogProgram = "tolvane-no-such-dialog-program";
  start("640x480x24", options);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(p->ask("Consent", "Allow?", 5s));
  p->alert("Tolvane", "Refused.");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tolvane-no-such-dialog-program is not installed"), std::string::npos) << err;
  EXPECT_NE(err.find("Tolvane: Refused."), std::string::npos) << err;
}

}  // namespace
}  // namespace tolvane::x11::testing
