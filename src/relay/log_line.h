// One event as one line: event=NAME key=value ...; values with spaces,
// quotes or control characters are quoted and escaped.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::relay {

using logField = std::pair<std::string_view, std::string_view>;

std::string logLine(std::string_view event, std::initializer_list<logField> fields);

}  // namespace tolvane::relay
