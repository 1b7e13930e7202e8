#include "screen/turbo_jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "screen/tile_grid.h"

namespace tolvane {
namespace {

// Sets a variable of the environment; an empty value removes it.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  if (*value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// The markers of a JPEG: those of its segments up to the scan, and the
// restart markers inside the entropy-coded data after it.
std::set<int> markersOf(std::span<const std::uint8_t> jpeg) {
  std::set<int> seen;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const int marker = jpeg[i + 1];
    seen.insert(marker);
    i += 2 + (static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    if (marker == 0xDA) break;
  }
  for (; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) seen.insert(jpeg[i + 1]);
  }
  return seen;
}

bool isBaseline(const std::set<int>& m) {
  const bool others = m.contains(0xC1) || m.contains(0xC2) || m.contains(0xC9) ||
                      m.contains(0xCA) || m.contains(0xCC) ||
                      m.contains(0xDD);  // extended, progressive, arithmetic, restart interval
  bool restarts = false;
  for (int rst = 0xD0; rst <= 0xD7; ++rst) restarts = restarts || m.contains(rst);
  return m.contains(0xC0) && !others && !restarts;
}

std::vector<std::uint8_t> encodeATile() {
  std::vector<std::uint8_t> px(tileSize * tileSize * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 % 251);
  auto enc = newTurboJpegEncoder();
  auto jpeg = enc->encode(px.data(), tileSize, tileSize, tileSize * 4, 70);
  if (!jpeg) {
    ADD_FAILURE() << jpeg.err().message;
    return {};
  }
  return {jpeg->begin(), jpeg->end()};
}

TEST(TurboJpegEncoder, TilesStayBaselineWhateverTheEnvironmentSaid) {
  const auto plain = encodeATile();
  ASSERT_TRUE(isBaseline(markersOf(plain)));

  // Each variable on its own changes the tiles (optimised Huffman tables
  // keep the markers but not the bytes).
  struct c {
    const char* name;
    int marker;
  };
  const std::initializer_list<c> vars{
      {"TJ_PROGRESSIVE", 0xC2}, {"TJ_ARITHMETIC", 0xC9}, {"TJ_RESTART", 0xDD}, {"TJ_OPTIMIZE", 0}};
  for (auto [name, marker] : vars) {
    setVariable(name, "1");
    const auto changed = encodeATile();
    EXPECT_NE(changed, plain) << name;
    if (marker != 0) {
      EXPECT_TRUE(markersOf(changed).contains(marker)) << name;
    }
    setVariable(name, "");
  }

  for (auto [name, marker] : vars) setVariable(name, "1");
  clearJpegEnvironment();
  for (auto [name, marker] : vars) EXPECT_EQ(std::getenv(name), nullptr) << name;
  const auto after = encodeATile();
  EXPECT_TRUE(isBaseline(markersOf(after)));
  EXPECT_EQ(after, plain);
}

}  // namespace
}  // namespace tolvane
