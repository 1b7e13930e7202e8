/*
 * Tests lineReader, which pulls lines from a stream one at a time until next returns empty, with a
 * byte limit on each line.
 */
#include "core/line_reader.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Collects every line the reader yields, using a limit of 65536 unless a case passes its own.
std::vector<std::string> readAll(const std::string& input, std::size_t limit = 65536) {
  std::istringstream in(input);
  lineReader r(in, limit);
  std::vector<std::string> out;
  while (auto line = r.next()) out.push_back(*line);
  return out;
}

using lines = std::vector<std::string>;

TEST(LineReader, SplitsAndDropsOneCarriageReturn) {
  struct c {
    std::string input;
    lines want;
  };
  // Only one carriage return before the line feed is dropped. A final line without a line feed
  // still counts, and its trailing carriage return is removed too.
  for (const auto& [input, want] : std::initializer_list<c>{
           {"", {}},
           {"e\n", {"e"}},
           {"e\r\nend\n", {"e", "end"}},
           {"a\r\r\n", {"a\r"}},
           {"\n\n", {"", ""}},
           {"last", {"last"}},
           {"x\nlast\r", {"x", "last"}},
       }) {
    EXPECT_EQ(readAll(input), want) << input;
  }
}

TEST(LineReader, OverlongLineIsSkippedAndReadingGoesOn) {
  // A line longer than the limit is dropped whole and reading resumes at the next line. An
  // overlong final line with no line feed is dropped as well.
  EXPECT_EQ(readAll(std::string(70000, 'x') + "\ne\n"), lines{"e"});
  // The limit counts the line feed: 9 bytes fit in 10, 10 bytes do not.
  EXPECT_EQ(readAll(std::string(9, 'a') + "\n" + std::string(10, 'b') + "\nend\n", 10),
            (lines{std::string(9, 'a'), "end"}));
  EXPECT_EQ(readAll("ok\n" + std::string(70000, 'x')), lines{"ok"});
}

}  // namespace
}  // namespace tolvane
