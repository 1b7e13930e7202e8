#include "core/rand_digits.h"

#include <array>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

bool allOf(const std::string& s, std::string_view alphabet) {
  return s.find_first_not_of(alphabet) == std::string::npos;
}

TEST(RandDigits, LengthsAndAlphabet) {
  EXPECT_EQ(randDigits(0), "");
  EXPECT_EQ(randDigits(-3), "");
  for (int n : {1, 6, 8, 100}) {
    const std::string s = randDigits(n);
    EXPECT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(allOf(s, "0123456789")) << s;
  }
}

// Every byte value once, in order, then again: 250..255 must be skipped, or
// 0..5 would turn up 26 times in 256 draws and 6..9 only 25.
TEST(RandDigits, BytesAbove249AreSkippedAndTheRestTakenModuloTen) {
  int next = 0;
  auto counting = [&next](unsigned char* buf, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(next++ % 256);
  };
  std::string want;
  for (int b = 0; b < 250; ++b) want += static_cast<char>('0' + b % 10);
  EXPECT_EQ(randDigits(252, counting), want + "01");

  auto highThenSeven = [](unsigned char* buf, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
      buf[i] = i + 1 < len ? static_cast<unsigned char>(250 + i % 6) : 7;
  };
  EXPECT_EQ(randDigits(2, highThenSeven), "77");
}

// A loose check that catches a skewed or stuck draw (b % 10 without
// rejection, a constant digit), not a statistical proof.
TEST(RandDigits, EveryDigitTurnsUpAboutEquallyOften) {
  std::array<int, 10> seen{};
  const std::string s = randDigits(100000);
  for (char c : s) ++seen[static_cast<std::size_t>(c - '0')];
  for (int count : seen) {
    EXPECT_GT(count, 9400);
    EXPECT_LT(count, 10600);
  }
}

TEST(Identity, DeviceIdAndHostKeyShapes) {
  std::array<int, 10> firstDigits{};
  for (int i = 0; i < 2000; ++i) {
    const std::string id = newDeviceID();
    ASSERT_EQ(id.size(), 9u);
    ASSERT_TRUE(allOf(id, "0123456789")) << id;
    ++firstDigits[static_cast<std::size_t>(id[0] - '0')];
  }
  EXPECT_EQ(firstDigits[0], 0);
  for (int d = 1; d <= 9; ++d) EXPECT_GT(firstDigits[d], 100) << d;

  const std::string key = newHostKey();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_TRUE(allOf(key, "0123456789abcdef")) << key;
  EXPECT_NE(key, newHostKey());
}

}  // namespace
}  // namespace tolvane
