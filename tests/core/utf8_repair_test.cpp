/*
 * Tests repairUtf8, which swaps each byte of invalid UTF-8 for the three-byte replacement
 * character and keeps valid text, including embedded NUL bytes, unchanged.
 */
#include "core/utf8_repair.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(RepairUtf8, EachBadByteBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct c {
    std::string in, want;
  };
  // A bad sequence is replaced byte by byte, not once. An overlong two-byte form gives two
  // replacements, an encoded surrogate three, and a code point past the Unicode range four.
  for (const auto& [in, want] : std::initializer_list<c>{
           {"plain", "plain"},
           {"Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
            "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
           {std::string("a\0b", 3), std::string("a\0b", 3)},
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"\xC0\x80", r + r},          // overlong NUL
           {"\xED\xA0\x80", r + r + r},  // surrogate
           {"\xE2\x82"
            "A",
            r + r + "A"},                        // cut short
           {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
       }) {
    EXPECT_EQ(repairUtf8(in), want) << in;
  }
}

}  // namespace
}  // namespace tolvane
