// The record of security events and sessions: each event is one line, stamped
// with the local date and time, on the console and appended to the session log.
#pragma once

#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>

#include "agent/console_sink.h"

namespace tolvane {

class eventLog {
 public:
  // localNow gives the local time of the event (tests fix it).
  eventLog(consoleSink& out, std::filesystem::path file, std::function<std::tm()> localNow = {});

  // printf-style: "%s", "%d" and "%.1f" are what the events use. Never fails:
  // a log file that cannot be written costs the file its line, nothing else.
  void logEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void append(const std::string& line) const;

  std::mutex mu_;  // leaf: held for one event's file line and console line
  consoleSink& out_;
  std::filesystem::path file_;
  std::function<std::tm()> localNow_;
};

}  // namespace tolvane
