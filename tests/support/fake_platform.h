// A scriptable platform that records every call, for tests of everything
// that reaches the desktop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvane::testing {

// Implements each platform call shown by recording a short text line in calls_ under one mutex and
// waking waiters, so a test on another thread can drive code and then wait for and inspect what
// reached the desktop; ask, capture and screenSize answer from values the test set beforehand.
class fakePlatform : public platform {
 public:
  struct question {
    std::string title;
    std::string text;
    std::chrono::nanoseconds timeout;
  };

  // ---- scripting ----
  // Answers for ask(), in order; when none is left, asks answer `otherwise`.
  void answer(std::vector<bool> answers) {
    std::lock_guard lock(mu_);
    // Appends to any answers still queued rather than replacing them, so answer({true}) then
    // answer({false}) yields true, then false, then the `otherwise` value.
    for (bool a : answers) answers_.push_back(a);
  }
  void answerOtherwise(bool a) {
    std::lock_guard lock(mu_);
    otherwise_ = a;
  }
  // A function that decides each question (runs without the fake's lock, so it may block).
  void onAsk(std::function<bool(const question&)> f) {
    std::lock_guard lock(mu_);
    askHook_ = std::move(f);
  }
  void setScreen(std::int64_t w, std::int64_t h) {
    std::lock_guard lock(mu_);
    w_ = w;
    h_ = h;
  }
  // The next captures return this BGRA frame (w*h*4 bytes), or fail when empty.
  void setFrame(std::vector<std::uint8_t> bgra, std::int64_t w, std::int64_t h) {
    std::lock_guard lock(mu_);
    frame_ = std::move(bgra);
    fw_ = w;
    fh_ = h;
  }

  // ---- what happened ----
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<question> questions() const {
    std::lock_guard lock(mu_);
    return questions_;
  }
  std::vector<std::pair<std::string, std::string>> alerts() const {
    std::lock_guard lock(mu_);
    return alerts_;
  }
  void clearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Waits until at least n questions have been asked (or the time passed).
  bool waitQuestions(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // Returns false when the limit passes first; questions_ is never cleared, so n is a total
    // since construction, not a count of new questions.
    return cv_.wait_for(lock, limit, [&] { return questions_.size() >= n; });
  }
  bool waitCalls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // Checks the current size of calls_, which clearCalls empties, so after a clear n counts only
    // later calls.
    return cv_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
  }

  // ---- platform ----
  void alert(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mu_);
    alerts_.emplace_back(title, text);
    // An alert lands both in alerts_, with its text, and in calls_, so its order against other
    // calls can be checked.
    calls_.push_back("alert " + title);
    cv_.notify_all();
  }
  bool ask(const std::string& title, const std::string& text,
           std::chrono::nanoseconds timeout) override {
    std::function<bool(const question&)> hook;
    question q{title, text, timeout};
    bool a;
    {
      std::lock_guard lock(mu_);
      questions_.push_back(q);
      calls_.push_back("ask " + title);
      // Waiters are woken before any hook runs, so a test blocked in waitQuestions can see the
      // question while the hook is still deciding.
      cv_.notify_all();
      // Copied under the lock and called after it is released, so a hook that blocks or calls back
      // into the fake does not deadlock on mu_.
      hook = askHook_;
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      } else {
        a = otherwise_;
      }
    }
    // A queued answer is popped even when a hook decides, so with a hook set answer({true}) is
    // used up by the first ask without being returned.
    return hook ? hook(q) : a;
  }
  result<frameView> capture() override {
    std::lock_guard lock(mu_);
    ++captures_;
    // Counted before the empty check, so failed captures show in captureCount too; captures never
    // appear in calls_.
    if (frame_.empty()) return fail("no screen");
    held_ = frame_;  // the caller reads this copy until the next capture
    // fw_ and fh_ come only from setFrame, apart from setScreen, so the frame and the reported
    // screen can differ in size.
    return frameView{held_.data(), fw_, fh_};
  }
  int captureCount() const {
    std::lock_guard lock(mu_);
    return captures_;
  }
  void init() override { record("init"); }
  void key(std::uint16_t vk, bool ext, bool down) override {
    record("key " + std::to_string(vk) + (ext ? " ext" : "") + (down ? " down" : " up"));
  }
  void mouseButton(std::int64_t b, bool down) override {
    record("button " + std::to_string(b) + (down ? " down" : " up"));
  }
  void moveMouse(std::int64_t x, std::int64_t y) override {
    record("move " + std::to_string(x) + " " + std::to_string(y));
  }
  screenDims screenSize() override {
    std::lock_guard lock(mu_);
    // Pushed directly instead of through record, so this entry wakes no waiter in waitCalls by
    // itself.
    calls_.push_back("screenSize");
    return {w_, h_};
  }
  void typeText(const std::string& text) override { record("type " + text); }
  void wheel(std::int64_t dx, std::int64_t dy) override {
    record("wheel " + std::to_string(dx) + " " + std::to_string(dy));
  }

 private:
  void record(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
    cv_.notify_all();
  }

  // Mutable so the const accessors can lock it; this one mutex guards every field below.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<question> questions_;
  std::vector<std::pair<std::string, std::string>> alerts_;
  std::deque<bool> answers_;
  bool otherwise_ = false;
  std::function<bool(const question&)> askHook_;
  std::int64_t w_ = 1920, h_ = 1080;
  std::vector<std::uint8_t> frame_, held_;
  std::int64_t fw_ = 0, fh_ = 0;
  int captures_ = 0;
};

}  // namespace tolvane::testing
