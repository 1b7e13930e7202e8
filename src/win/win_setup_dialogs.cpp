// init, ask and alert: DPI awareness, the console title and the system's
// own message boxes, with no owner window.
#include <algorithm>
#include <optional>

#include "win/utf16.h"
#include "win/win_platform.h"

namespace tolvane::win {
namespace {

// A text with a NUL cannot be a Windows string; it goes as a null pointer.
wtext orNull(const std::optional<std::u16string>& s) { return s ? s->c_str() : nullptr; }

// Whole milliseconds, truncated, within what a 32-bit count can say.
std::uint32_t milliseconds(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

}  // namespace

winPlatform::winPlatform(systemLoader& loader, winTiming timing)
    : procs_(loader), timing_(std::move(timing)) {}

void winPlatform::init() {
  if (procs_.available(proc::SetProcessDpiAwarenessContext)) {
    procs_.SetProcessDpiAwarenessContext()(reinterpret_cast<handle>(dpiPerMonitorAwareV2));
  } else {
    procs_.SetProcessDPIAware()();
  }
  procs_.SetConsoleTitleW()(u"Tolvane");
}

bool winPlatform::ask(const std::string& title, const std::string& text,
                      std::chrono::nanoseconds timeout) {
  const auto wText = toUtf16(text);
  const auto wTitle = toUtf16(title);
  std::int32_t answer;
  if (procs_.available(proc::MessageBoxTimeoutW)) {
    answer = procs_.MessageBoxTimeoutW()(nullptr, orNull(wText), orNull(wTitle), askStyle, 0,
                                         milliseconds(timeout));
  } else {
    // Without the timed box the question stays open until answered.
    answer = procs_.MessageBoxW()(nullptr, orNull(wText), orNull(wTitle), askStyle);
  }
  return answer == idYes;
}

void winPlatform::alert(const std::string& title, const std::string& text) {
  const auto wText = toUtf16(text);
  const auto wTitle = toUtf16(title);
  procs_.MessageBoxW()(nullptr, orNull(wText), orNull(wTitle), alertStyle);
}

}  // namespace tolvane::win
