#include "core/clean_name.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

struct cleanCase {
  std::string in;
  std::size_t limit;
  std::string want;
};

TEST(CleanName, WorkedExamplesAndEdges) {
  const std::string fullWidthMaria = "\xEF\xBC\xAD\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x89\xEF\xBD\x81";
  const std::string e = "\xC3\xA9";  // é
  for (const auto& [in, limit, want] : std::initializer_list<cleanCase>{
           {"  " + fullWidthMaria + "\tDa Silva <IT-Support>!! ", 40, "MariaDa Silva IT-Support"},
           {"[2001:db8::1]:443", 60, "2001:db8::1:443"},
           {"Dr. Jos" + e + " O'Brien & Associates (Support Desk)", 40,
            "Dr. Jos" + e + " O'Brien & Associates (Support D"},
           {"ab  cd", 3, "ab "},  // the cut comes after trimming
           {"ab  cd", 2, "ab"},
           {"", 40, ""},
           {"<>!?\t\n\r\x01", 40, ""},  // only removed characters
           {"   a   b   ", 40, "a b"},
           {"a\xC2\xA0"
            "b",
            40, "a b"},  // no-break space becomes a space
           {"\xEF\xAC\x81"
            "x \xC2\xB2",
            40, "fix 2"},         // ligature, superscript two
           {"e\xCC\x81", 40, e},  // composed with its letter
           {"\xCC\x81"
            "a",
            40, "a"},  // a lone combining mark goes
           {"a\xFF"
            "b",
            40, "ab"},                                            // bad bytes go as U+FFFD
           {"\xD9\xA3\xE0\xA5\xAA", 40, "\xD9\xA3\xE0\xA5\xAA"},  // Arabic-Indic 3, Devanagari 4
           {"a\xCD\xB8"
            "b",
            40, "ab"},                                      // unassigned code point
           {"x\xE2\x80\xA8y\xF0\x9F\x98\x80z", 40, "xyz"},  // line separator, emoji
           {"abc", 0, ""},
       }) {
    EXPECT_EQ(CleanName(in, limit), want) << in << " / " << limit;
  }
}

TEST(CleanName, LimitCountsCodePoints) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\xC3\xA9";  // é, two bytes each
  EXPECT_EQ(CleanName(forty, 40), forty);
  EXPECT_EQ(CleanName(forty + "x", 40), forty);
  EXPECT_EQ(CleanName(std::string(40, 'a'), 40), std::string(40, 'a'));
  EXPECT_EQ(CleanName(std::string(41, 'a'), 40), std::string(40, 'a'));
}

}  // namespace
}  // namespace tolvane
