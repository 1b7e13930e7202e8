// Where the agent's console text goes: one print is one write of its text
// and a line feed, so lines of different tasks never mix within a line.
#pragma once

#include <string_view>

namespace tolvane {

class consoleSink {
 public:
  virtual ~consoleSink() = default;
  virtual void print(std::string_view text) = 0;
};

// Standard output, written with one write() per print.
consoleSink& stdoutSink();

}  // namespace tolvane
