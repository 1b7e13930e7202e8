// What is typed on the console, read line by line under a small cap that the
// first byte picks.
#include <sstream>
#include <string>

#include "core/line_reader.h"
#include "fuzz_bytes.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = 1 + data[0] % 64;
  std::istringstream in(std::string(fuzzing::asText(data + 1, size - 1)));
  lineReader reader(in, limit);
  std::size_t lines = 0;
  while (auto line = reader.next()) {
    fuzzing::require(line->size() + 1 <= limit, "a line fits in the cap with its line feed");
    fuzzing::require(line->find('\n') == std::string::npos, "a line holds no line feed");
    fuzzing::require(++lines <= size, "reading ends");
  }
  return 0;
}
