#include "core/console_text.h"

#include <cstdio>

#include "core/levels.h"

namespace tolvane {

std::string fmtID(std::string_view id) {
  // Shorter IDs never come from the configuration; they are split as far as they go.
  auto part = [id](std::size_t from, std::size_t n) {
    return id.substr(std::min(from, id.size()), n);
  };
  std::string out(part(0, 3));
  out += ' ';
  out += part(3, 3);
  out += ' ';
  out += part(6, std::string_view::npos);
  return out;
}

std::string bannerText(std::string_view deviceId, std::string_view pin, std::string_view maxLevel) {
  const std::string rule = "  " + std::string(54, '=');
  std::string out;
  out += "\n";
  out += rule + "\n";
  out += "    Tolvane 1.0 - this computer is ready for remote support\n";
  out += "\n";
  out += "    Device ID :  " + fmtID(deviceId) + "\n";
  out += "    PIN       :  " + std::string(pin) + "   (changes after every session)\n";
  out += "    Max access:  " + std::string(LevelLabels(maxLevel)) + "\n";
  out += "\n";
  out += "    Only give these to someone YOU contacted for help.\n";
  out += "    In a Tolvane meeting? Use Remote help to share them.\n";
  out += "    Close this window to stop all remote access.\n";
  out += rule + "\n";
  return out;  // the 13th line is the empty one after this last line feed
}

std::string eventLine(const std::tm& local, std::string_view text) {
  char stamp[80];  // room for any int values, not only sane dates
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(stamp);
  out += "  ";
  out += text;
  return out;
}

}  // namespace tolvane
