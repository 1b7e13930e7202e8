// The agent's console: the banner with the PIN of the moment, and the reader
// that lets the person end a session by typing e.
#include <algorithm>
#include <cctype>

#include "agent/agent.h"
#include "core/console_text.h"
#include "core/line_reader.h"
#include "core/messages.h"

namespace tolvane {
namespace {

std::string trimmedLower(std::string s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void agent::banner() {
  std::string now;
  {
    std::lock_guard lock(mu);
    now = pin;
  }
  env.out.print(bannerText(cfg.DeviceID, now, cfg.MaxLevel));
}

void agent::consoleLoop(std::istream& in) {
  lineReader reader(in);
  while (auto line = reader.next()) {
    std::string command = trimmedLower(std::move(*line));
    if (command != "e" && command != "end") continue;
    if (auto s = current()) endSession(s, reasonEndedByPerson, true);
  }
}

}  // namespace tolvane
