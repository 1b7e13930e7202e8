// Lines typed on the console, one at a time, with a cap on their length so
// that a flood of input cannot grow memory without bound.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace tolvane {

class lineReader {
 public:
  explicit lineReader(std::istream& in, std::size_t limit = 65536);

  // The next line without its line feed and with one trailing carriage
  // return dropped; nullopt once the input ends or fails. A line that does
  // not fit in limit bytes with its line feed is skipped whole, and reading
  // goes on, so the console keeps listening.
  std::optional<std::string> next();

 private:
  std::istream& in_;
  std::size_t limit_;
};

}  // namespace tolvane
