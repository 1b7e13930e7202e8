/*
 * Reads the stream byte by byte and keeps at most limit minus one bytes of each line; an overlong
 * line is read on to its line feed and thrown away.
 */
#include "core/line_reader.h"

namespace tolvane {

lineReader::lineReader(std::istream& in, std::size_t limit) : in_(in), limit_(limit) {}

std::optional<std::string> lineReader::next() {
  std::string line;
  for (;;) {
    line.clear();
    bool tooLong = false;
    bool sawAny = false;
    char c = 0;
    bool gotNewline = false;
    while (in_.get(c)) {
      sawAny = true;
      if (c == '\n') {
        gotNewline = true;
        break;
      }
      if (tooLong) continue;
      // With limit 4, "abc" is kept and "abcd" is skipped; a trailing carriage return counts
      // toward the limit before it is dropped.
      if (line.size() + 2 > limit_) {  // this byte and the line feed would not fit
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
        continue;
      }
      line += c;
    }
    // A last line with no line feed is still returned; only an empty tail ends reading.
    if (!gotNewline && !sawAny) return std::nullopt;
    if (tooLong) {
      if (!gotNewline) return std::nullopt;  // the input ended inside it
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
}

}  // namespace tolvane
