/*
 * Drives a Python aiortc script as a child process, one JSON object per line each way. Commands
 * are written to the child's input, and events are read from its output. Any event that does not
 * match the current wait is kept in pending_ and handed to a later wait, so events can be awaited
 * in any order. answerOffer and close each write a command and then wait on the child.
 */
#include "support/aiortc/aiortc_viewer.h"

namespace tolvane::testing {
namespace {

using json = nlohmann::json;
constexpr const char* python = "/usr/bin/python3";  // where Debian's aiortc lives

}  // namespace

// The viewer can run only if this import exits with status 0.
bool aiortcAvailable() { return runProgram({python, "-c", "import aiortc"}) == 0; }

aiortcViewer::aiortcViewer() : child_({python, TOLVANE_AIORTC_VIEWER}) {}

std::optional<aiortcViewer::answer> aiortcViewer::answerOffer(const std::string& offer,
                                                              std::chrono::milliseconds limit) {
  // If the command cannot be written, this returns at once without waiting.
  if (!child_.writeLine(json{{"cmd", "answer"}, {"offer", offer}}.dump())) return std::nullopt;
  auto e = next("answer", "", limit);
  if (!e) return std::nullopt;
  // Missing fields come back as empty strings rather than failing.
  return answer{e->value("sdp", ""), e->value("safetyCode", "")};
}

bool aiortcViewer::sendText(const std::string& label, const std::string& text) {
  return child_.writeLine(json{{"cmd", "send"}, {"label", label}, {"text", text}}.dump());
}

std::optional<json> aiortcViewer::next(const std::string& kind, const std::string& label,
                                       std::chrono::milliseconds limit) {
  auto match = [&](const json& e) {
    return e.value("event", "") == kind && (label.empty() || e.value("label", "") == label);
  };
  // Buffered events are checked first, oldest first, before any new line is read.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (match(*it)) {
      json e = std::move(*it);
      pending_.erase(it);
      return e;
    }
  }
  // The deadline is fixed once, so non-matching lines cannot stretch the total wait past the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = child_.readLine(left);
    if (!line) return std::nullopt;
    // Parsing without exceptions yields a discarded value on bad input, which fails the object
    // test below.
    auto e = json::parse(*line, nullptr, false);
    if (!e.is_object()) continue;  // the script writes only objects; anything else is noise
    if (match(e)) return e;
    pending_.push_back(std::move(e));
  }
}

std::string aiortcViewer::bytesOf(const json& binaryEvent) {
  const std::string hex = binaryEvent.value("hex", "");
  std::string bytes;
  // Each pair of hex digits becomes one byte, so "41ff" gives 'A' and 0xFF. An odd trailing digit
  // is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

int aiortcViewer::close(std::chrono::milliseconds limit) {
  // The write result is ignored, and the wait below still bounds the call.
  child_.writeLine(R"({"cmd":"close"})");
  return child_.wait(limit);
}

}  // namespace tolvane::testing
