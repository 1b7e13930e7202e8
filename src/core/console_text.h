// Texts the agent prints on its console: the banner and event lines.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tolvane {

// "123 456 789": bytes 1-3, 4-6 and the rest, for reading aloud.
std::string fmtID(std::string_view id);

// The 13 lines of the banner joined with line feeds; the print adds the
// final one. It starts and ends with an empty line.
std::string bannerText(std::string_view deviceId, std::string_view pin, std::string_view maxLevel);

// "YYYY-MM-DD HH:MM:SS", two spaces, then text: the same line goes to the
// console and to the session log.
std::string eventLine(const std::tm& local, std::string_view text);

}  // namespace tolvane
