#include "agent/event_log.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/console_text.h"
#include "storage/private_append.h"

namespace tolvane {
namespace {

std::tm localTimeNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string vformat(const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

eventLog::eventLog(consoleSink& out, std::filesystem::path file, std::function<std::tm()> localNow)
    : out_(out), file_(std::move(file)), localNow_(localNow ? std::move(localNow) : localTimeNow) {}

void eventLog::logEvent(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);

  // One event at a time, the file before the console: the two keep the same
  // order, and a line on the console is already in the file.
  std::lock_guard lock(mu_);
  std::string line = eventLine(localNow_(), text);
  append(line);
  out_.print(line);
}

void eventLog::append(const std::string& line) const {
  // Opened per event and closed at once: no handle stays open between events,
  // and each line goes in one write through its own handle. Bytes as they are:
  // LF ends a line on every system.
  appendPrivate(file_, line + '\n');
}

}  // namespace tolvane
