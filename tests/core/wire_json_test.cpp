/*
 * Tests the JSON wire helpers. toWire writes compact JSON with sorted keys and escapes
 * HTML-sensitive characters and line separators. str and isTrue read a member only when it has the
 * expected type. decodeSignalling takes the first value in a message and ignores what follows.
 * decodeInputMessage demands exactly one object and rejects invalid bytes and oversized numbers.
 */
#include "core/wire_json.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using json = nlohmann::json;

TEST(ToWire, CompactSortedAndEscaped) {
  // Keys are compared byte for byte, so "A" sorts before the lowercase keys.
  json m{{"type", "x"},
         {"b", "<a&b>"},
         {"A", true},
         {"ls", "\xE2\x80\xA8|\xE2\x80\xA9"},
         {"n", nullptr}};
  // U+2028 and U+2029 are escaped along with <, & and >, and control characters use the usual JSON
  // escapes.
  EXPECT_EQ(toWire(m),
            R"({"A":true,"b":"\u003ca\u0026b\u003e","ls":"\u2028|\u2029","n":null,"type":"x"})");
  EXPECT_EQ(toWire(json("line\nquote\"\x01")), R"("line\nquote\"\u0001")");
  // Characters whose encoding is close to the separators, such as U+2027, stay raw UTF-8.
  EXPECT_EQ(toWire(json("\xC3\xA9\xE2\x80\xA7")),
            "\"\xC3\xA9\xE2\x80\xA7\"");  // near misses stay raw
}

TEST(ToWire, InvalidUtf8IsReplacedNotThrown) {
  // A string with an invalid byte is written with the replacement character instead of raising the
  // library's encoding exception.
  EXPECT_EQ(toWire(json{{"k",
                         "a\xFF"
                         "b"}}),
            "{\"k\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(Members, StrAndIsTrueAcceptOnlyTheirType) {
  const json m =
      json::parse(R"({"s":"x","n":5,"t":true,"f":false,"ts":"true","one":1,"nul":null})");
  EXPECT_EQ(str(m, "s"), "x");
  // str returns empty for any non-string, including null and a missing key. isTrue accepts only
  // the boolean true, not the string "true" or the number 1. Neither throws when the value is not
  // an object.
  for (const char* k : {"n", "t", "nul", "missing"}) EXPECT_EQ(str(m, k), "") << k;
  EXPECT_TRUE(isTrue(m, "t"));
  for (const char* k : {"f", "ts", "one", "nul", "missing"}) EXPECT_FALSE(isTrue(m, k)) << k;
  for (const json& notObject : {json(nullptr), json::array({"s"}), json("s")}) {
    EXPECT_EQ(str(notObject, "s"), "");
    EXPECT_FALSE(isTrue(notObject, "t"));
  }
}

struct decodeCase {
  std::string payload;
  bool ok;
  std::string wire;  // the decoded value in wire form when ok
};

TEST(DecodeSignalling, FirstValueMustBeAnObjectOrNull) {
  // Leading whitespace is skipped, and the first complete value is used with anything after it
  // ignored. A repeated key keeps the last value, null becomes an empty object, and invalid UTF-8
  // is repaired. Arrays, strings, numbers, and empty or truncated text fail. Huge numbers become
  // null, while 1e-400 reads as 0.0.
  for (const auto& [payload, ok, wire] : std::initializer_list<decodeCase>{
           {R"({"type":"registered"})", true, R"({"type":"registered"})"},
           {R"({"a":1}{"b":2})", true, R"({"a":1})"},
           {R"(  {"a":1} trailing junk)", true, R"({"a":1})"},
           {R"({"a":1,"a":2})", true, R"({"a":2})"},
           {"null", true, "{}"},
           {"\n{\"s\":\"a\xFF\"}", true, "{\"s\":\"a\xEF\xBF\xBD\"}"},
           {"", false, ""},
           {"   ", false, ""},
           {"[1,2]", false, ""},
           {"\"text\"", false, ""},
           {"42", false, ""},
           {"{\"a\":", false, ""},
           // Half an emoji or an oversized number costs that value only, not the connection.
           {R"({"type":"connect-request","viewerName":"Ann \ud83d"})", true,
            "{\"type\":\"connect-request\",\"viewerName\":\"Ann \xEF\xBF\xBD\"}"},
           {R"({"s":"\ude00\ud83d\ude00"})", true, "{\"s\":\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"}"},
           {R"({"n":1e400,"m":-1E+999,"k":1e-400})", true, R"({"k":0.0,"m":null,"n":null})"},
       }) {
    auto r = decodeSignalling(payload);
    ASSERT_EQ(r.ok(), ok) << payload;
    if (ok) {
      // Comparing wire forms checks the decoded value and its key order in one step.
      EXPECT_EQ(toWire(*r), wire) << payload;
    }
  }
}

TEST(DecodeInputMessage, ExactlyOneObject) {
  // Unlike signalling, trailing text, a second object, invalid UTF-8 or an oversized number all
  // fail here. Lone surrogate escapes are still replaced, and an escaped backslash before "u"
  // stays text.
  for (const auto& [payload, ok, wire] : std::initializer_list<decodeCase>{
           {R"({"t":"mm","x":0.5})", true, R"({"t":"mm","x":0.5})"},
           {" {\"t\":\"kd\"} \n", true, R"({"t":"kd"})"},
           {"null", true, "{}"},
           {R"({"a":1}{"b":2})", false, ""},
           {R"({"a":1} x)", false, ""},
           {"", false, ""},
           {"[]", false, ""},
           {"true", false, ""},
           {"{\"s\":\"a\xFF\"}", false, ""},
           {R"({"n":1e400})", false, ""},
           {R"({"t":"tx","text":"a\ud83db\udc00"})", true,
            "{\"t\":\"tx\",\"text\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"}"},
           {R"({"t":"tx","text":"\\ud83d"})", true, R"({"t":"tx","text":"\\ud83d"})"},
       }) {
    auto r = decodeInputMessage(payload);
    ASSERT_EQ(r.ok(), ok) << payload;
    if (ok) {
      EXPECT_EQ(toWire(*r), wire) << payload;
    }
  }
}

}  // namespace
}  // namespace tolvane
