// The two viewers that the end-to-end tests drive: ours on webrtcbin and an
// independent one on python3-aiortc, behind one small face.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process/child_process.h"
#include "support/viewer/test_viewer.h"

namespace tolvane::testing {

using namespace std::chrono_literals;
inline constexpr auto e2eCap = 30s;

class viewerEnd {
 public:
  virtual ~viewerEnd() = default;
  // The answer to the agent's offer; the viewer's own safety code when it
  // derives one itself.
  virtual std::optional<std::string> answer(const std::string& offer) = 0;
  virtual std::string ownSafetyCode() { return ""; }
  virtual bool waitOpen(const std::string& label) = 0;
  virtual bool sendInput(const std::string& text) = 0;
  // Waits until n text messages have arrived on "input"; all of them.
  virtual std::vector<std::string> inputTexts(std::size_t n) = 0;
  // Waits until n binary messages have arrived on "screen"; all of them.
  virtual std::vector<std::string> screenMessages(std::size_t n) = 0;
  virtual void close() = 0;
};

class webrtcbinViewer final : public viewerEnd {
 public:
  webrtcbinViewer() {
    auto v = testViewer::create();
    if (v) v_ = std::move(*v);
  }
  std::optional<std::string> answer(const std::string& offer) override {
    if (!v_) return std::nullopt;
    auto a = v_->answer(offer);
    if (!a) return std::nullopt;
    return *a;
  }
  bool waitOpen(const std::string& label) override { return v_->waitOpen(label, e2eCap); }
  bool sendInput(const std::string& text) override { return v_->sendText("input", text); }
  std::vector<std::string> inputTexts(std::size_t n) override {
    v_->waitTexts("input", n, e2eCap);
    return v_->texts("input");
  }
  std::vector<std::string> screenMessages(std::size_t n) override {
    v_->waitBinaries("screen", n, e2eCap);
    return v_->binaries("screen");
  }
  void close() override { v_->close(); }

 private:
  std::unique_ptr<testViewer> v_;
};

class aiortcViewerEnd final : public viewerEnd {
 public:
  aiortcViewerEnd() : child_({"/usr/bin/python3", TOLVANE_AIORTC_VIEWER}) {}

  std::optional<std::string> answer(const std::string& offer) override {
    if (!child_.writeLine(nlohmann::json{{"cmd", "answer"}, {"offer", offer}}.dump())) return std::nullopt;
    auto e = next("answer", "");
    if (!e) return std::nullopt;
    code_ = e->value("safetyCode", "");
    return e->value("sdp", "");
  }
  std::string ownSafetyCode() override { return code_; }
  bool waitOpen(const std::string& label) override { return next("open", label).has_value(); }
  bool sendInput(const std::string& text) override {
    return child_.writeLine(nlohmann::json{{"cmd", "send"}, {"label", "input"}, {"text", text}}.dump());
  }
  std::vector<std::string> inputTexts(std::size_t n) override {
    while (texts_.size() < n) {
      auto e = next("text", "input");
      if (!e) break;
      texts_.push_back(e->value("data", ""));
    }
    return texts_;
  }
  std::vector<std::string> screenMessages(std::size_t n) override {
    while (binaries_.size() < n) {
      auto e = next("binary", "screen");
      if (!e) break;
      std::string hex = e->value("hex", ""), bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      binaries_.push_back(bytes);
    }
    return binaries_;
  }
  void close() override {
    child_.writeLine(R"({"cmd":"close"})");
    child_.wait(e2eCap);
  }

 private:
  // The next event of this kind (and label); others are kept for later.
  std::optional<nlohmann::json> next(const std::string& kind, const std::string& label) {
    auto match = [&](const nlohmann::json& e) {
      return e.value("event", "") == kind && (label.empty() || e.value("label", "") == label);
    };
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (match(*it)) {
        auto e = *it;
        pending_.erase(it);
        return e;
      }
    }
    auto deadline = std::chrono::steady_clock::now() + e2eCap;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = child_.readLine(left);
      if (!line) return std::nullopt;
      auto e = nlohmann::json::parse(*line, nullptr, false);
      if (!e.is_object()) continue;
      if (match(e)) return e;
      pending_.push_back(e);
    }
  }

  rtc::testing::childProcess child_;
  std::vector<nlohmann::json> pending_;
  std::vector<std::string> texts_, binaries_;
  std::string code_;
};

}  // namespace tolvane::testing
