// The Windows form of stdoutSink. A real console shows text in its own code
// page, so UTF-8 would come out garbled there: a line for a console goes as
// UTF-16 through WriteConsoleW. Redirected to a file or a pipe, the UTF-8
// bytes go unchanged (LF stays LF), as on POSIX.
#include <windows.h>

#include <string>

#include "agent/console_sink.h"

namespace tolvane {
namespace {

std::wstring wideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0);  // invalid bytes become U+FFFD
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

class stdoutWriter final : public consoleSink {
 public:
  void print(std::string_view text) override {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
      const std::wstring wide = wideFromUtf8(line);
      const wchar_t* p = wide.data();
      std::size_t left = wide.size();
      while (left > 0) {
        DWORD n = 0;
        const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (!WriteConsoleW(out, p, chunk, &n, nullptr) || n == 0) return;
        p += n;
        left -= n;
      }
      return;
    }
    // One write normally takes it all; a short write is finished, never dropped.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      DWORD n = 0;
      if (!WriteFile(out, p, static_cast<DWORD>(left), &n, nullptr) || n == 0) return;
      p += n;
      left -= n;
    }
  }
};

}  // namespace

consoleSink& stdoutSink() {
  static stdoutWriter sink;
  return sink;
}

}  // namespace tolvane
