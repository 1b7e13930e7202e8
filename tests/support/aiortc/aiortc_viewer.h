// The independent viewer: tools/aiortc_viewer.py on Debian's python3-aiortc,
// driven over its standard input and output, one JSON object a line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process/child_process.h"

namespace tolvane::testing {

// Whether the Python that the viewer runs on can import aiortc.
bool aiortcAvailable();

class aiortcViewer {
 public:
  aiortcViewer();

  // Sets the offer and makes the answer: {"sdp", "safetyCode"} as the
  // viewer derived them, or nothing within the limit.
  struct answer {
    std::string sdp, safetyCode;
  };
  std::optional<answer> answerOffer(const std::string& offer, std::chrono::milliseconds limit);
  bool sendText(const std::string& label, const std::string& text);

  // The first event of this kind (and label, when one is given) within the
  // limit; events that do not match are kept, in order, for later waits.
  std::optional<nlohmann::json> next(const std::string& kind, const std::string& label,
                                     std::chrono::milliseconds limit);
  // Binary messages arrive as hex; this gives their bytes.
  static std::string bytesOf(const nlohmann::json& binaryEvent);

  // Closes the connection and waits for the viewer to exit: its status, -1 after the limit.
  int close(std::chrono::milliseconds limit);

 private:
  childProcess child_;
  std::vector<nlohmann::json> pending_;
};

}  // namespace tolvane::testing
