// The two viewers that the end-to-end tests drive: ours on webrtcbin and an
// independent one on python3-aiortc, behind one small face.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/aiortc/aiortc_viewer.h"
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
  std::optional<std::string> answer(const std::string& offer) override {
    auto a = v_.answerOffer(offer, limit);
    if (!a) return std::nullopt;
    code_ = a->safetyCode;
    return a->sdp;
  }
  std::string ownSafetyCode() override { return code_; }
  bool waitOpen(const std::string& label) override {
    return v_.next("open", label, limit).has_value();
  }
  bool sendInput(const std::string& text) override { return v_.sendText("input", text); }
  std::vector<std::string> inputTexts(std::size_t n) override {
    while (texts_.size() < n) {
      auto e = v_.next("text", "input", limit);
      if (!e) break;
      texts_.push_back(e->value("data", ""));
    }
    return texts_;
  }
  std::vector<std::string> screenMessages(std::size_t n) override {
    while (binaries_.size() < n) {
      auto e = v_.next("binary", "screen", limit);
      if (!e) break;
      binaries_.push_back(aiortcViewer::bytesOf(*e));
    }
    return binaries_;
  }
  void close() override { v_.close(limit); }

 private:
  static constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(e2eCap);
  aiortcViewer v_;
  std::vector<std::string> texts_, binaries_;
  std::string code_;
};

}  // namespace tolvane::testing
