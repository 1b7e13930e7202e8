#include "agent/console_sink.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace tolvane {
namespace {

class stdoutWriter final : public consoleSink {
 public:
  void print(std::string_view text) override {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    // One write normally takes it all; a short write is finished, never dropped.
    while (left > 0) {
      auto n = ::write(1, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

consoleSink& stdoutSink() {
  static stdoutWriter sink;
  return sink;
}

}  // namespace tolvane
