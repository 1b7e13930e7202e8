/*
 * Tests two passes over JSON text before parsing. repairLoneSurrogates replaces each unpaired
 * UTF-16 surrogate escape inside a string with the escape for U+FFFD, and nullHugeNumbers turns
 * number literals whose magnitude is beyond a double into null. Both must leave everything else
 * byte for byte, including text outside strings and malformed input, so the parser sees the
 * structure it would have seen anyway.
 */
#include "core/json_repair.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

// One input text and the exact text the repair must return.
struct repairCase {
  std::string in, want;
};

TEST(RepairLoneSurrogates, OnlyUnpairedHalvesInsideStringsChange) {
  // r is the six-character escape text, not the decoded character, because the repair rewrites
  // JSON source.
  const std::string r = "\\ufffd";
  for (const auto& [in, want] : std::initializer_list<repairCase>{
           {R"({"a":"\ud83d"})", R"({"a":")" + r + R"("})"},
           {R"({"a":"\uDE00x"})", R"({"a":")" + r + R"(x"})"},
           {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},  // a pair stays
           {R"({"a":"\uD83D\uDE00"})", R"({"a":"\uD83D\uDE00"})"},
           {R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":")" + r + R"(\ud83d\ude00"})"},
           {R"({"a":"\ude00\ud83d"})", R"({"a":")" + r + r + R"("})"},
           {R"({"a":"\ud83dx\ude00"})", R"({"a":")" + r + "x" + r + R"("})"},
           {R"({"a":"\ud83d\n"})", R"({"a":")" + r + R"(\n"})"},
           // A backslash written as \\ followed by text is no escape.
           {R"({"a":"\\ud83d"})", R"({"a":"\\ud83d"})"},
           {R"({"a":"\\\ud83d"})", R"({"a":"\\)" + r + R"("})"},
           {R"({"a":"\"\ud83d"})", R"({"a":"\")" + r + R"("})"},
           // Keys are strings too; other escapes and non-surrogates stay.
           {R"({"\udc00":"\u00e9\u0041"})", R"({")" + r + R"(":"\u00e9\u0041"})"},
           // Outside strings, and in broken text, nothing is rewritten.
           {R"(\ud83d)", R"(\ud83d)"},
           {R"({"a":"\ud8)", R"({"a":"\ud8)"},
           {R"({"a":"x\)", R"({"a":"x\)"},
           {R"("\ud83d)", "\"" + r},
       }) {
    // The input is printed on failure so the failing case is named.
    EXPECT_EQ(repairLoneSurrogates(in), want) << in;
  }
}

TEST(RepairLoneSurrogates, RepairedTextParses) {
  const auto v =
      nlohmann::json::parse(repairLoneSurrogates(R"({"n":"Ann \ud83d","e":"\ud83d\ude00"})"));
  // After the repair, the lone half parses as the UTF-8 replacement character and the real pair
  // decodes to its four-byte UTF-8 form.
  EXPECT_EQ(v["n"], "Ann \xEF\xBF\xBD");
  EXPECT_EQ(v["e"], "\xF0\x9F\x98\x80");
}

TEST(NullHugeNumbers, OnlyNumbersBeyondADoubleBecomeNull) {
  // The decision rests on the value, not on the exponent alone. 0.(400 zeros)1e700 is about 1e299
  // and stays, 0.0001e312 is 1e308 and stays, and 1.8e308 is past the largest double and becomes
  // null. Values that underflow to zero are never nulled. A 30-digit integer stays because it is
  // still within a double's range. An exponent too long for any integer type still gives null.
  for (const auto& [in, want] : std::initializer_list<repairCase>{
           {R"({"a":1e400})", R"({"a":null})"},
           {R"([-1E+309,1.8e308,1.7e308])", R"([null,null,1.7e308])"},
           {"[" + std::string(400, '9') + "]", "[null]"},
           {"[0." + std::string(400, '0') + "1e700]",
            "[0." + std::string(400, '0') + "1e700]"},  // 1e299
           {"[0.0001e312]", "[0.0001e312]"},
           {"[123456789012345678901234567890]", "[123456789012345678901234567890]"},
           {R"([1e-400,0e999999,-0.0e400])", R"([1e-400,0e999999,-0.0e400])"},  // zero, not huge
           {R"([1e99999999999999999999999])", R"([null])"},
           {R"({"s":"1e400","t":"\"1e400"})", R"({"s":"1e400","t":"\"1e400"})"},  // inside strings
           // Text that is no JSON number stays as it is.
           {R"([01e400])", R"([01e400])"},
           {R"([1e400.5,1e400e1,1e400x])", R"([1e400.5,1e400e1,1e400x])"},
           {R"([-,1e,.5e400])", R"([-,1e,.5e400])"},
       }) {
    EXPECT_EQ(nullHugeNumbers(in), want) << in;
  }
}

}  // namespace
}  // namespace tolvane
