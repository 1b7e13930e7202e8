/*
 * Checks the screen-tile pipeline against plain reference code. It covers the BGRX-to-RGBA
 * conversion with integer box downscaling, FNV-1a 64-bit hashing of tile rows by every SIMD kernel
 * the CPU offers, and the grid of 96-pixel tiles laid over a picture. The reference helpers come
 * from screen_fixtures.h, and each conversion test fills an image sized by resize() before toRGBA
 * writes into it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "screen/simd_level.h"
#include "screen/tile_grid.h"
#include "screen/tile_hash.h"
#include "screen/to_rgba.h"
#include "screen_fixtures.h"

namespace tolvane {
namespace {

using testing::bgrx;

TEST(TilesConvert, MatchesTheReferenceForEveryFactorAndAwkwardSizes) {
  struct c {
    std::int64_t w, h, s;
  };
  // Sizes that are not multiples of 96 or of s, so the unused last source
  // columns and rows hold random bytes that must not leak in.
  for (auto [w, h, s] : std::initializer_list<c>{{97, 95, 1},
                                                 {1921, 1081, 2},
                                                 {301, 203, 2},
                                                 {100, 50, 3},
                                                 {391, 290, 4},
                                                 {61, 29, 5},
                                                 {3000, 40, 7}}) {
    // The seed mixes width and factor, so each case gets different random bytes.
    const bgrx f = bgrx::random(w, h, static_cast<std::uint32_t>(w * 31 + s));
    rgbaImage img;
    // Integer division drops the remainder, so 1921 / 2 gives 960 and the last source column is
    // never read.
    img.resize(w / s, h / s);
    toRGBA(f.px.data(), w, s, img);
    EXPECT_EQ(img.pixels, testing::referenceRGBA(f, s).pixels) << w << "x" << h << " s=" << s;
  }
}

TEST(TilesConvert, ChannelOrderAlphaAndRoundingDown) {
  bgrx f = bgrx::flat(4, 2, 0, 0, 0);
  // 2 × 2 block with red 10, 11, 12, 13: 46 / 4 gives 11; the unused byte is ignored.
  f.set(0, 0, 10, 1, 200, 77);
  f.set(1, 0, 11, 2, 201, 78);
  f.set(0, 1, 12, 3, 202, 79);
  f.set(1, 1, 13, 3, 203, 80);
  rgbaImage half;
  half.resize(2, 1);
  toRGBA(f.px.data(), 4, 2, half);
  // Green is (1 + 2 + 3 + 3) / 4 = 2 and blue is 806 / 4 = 201, so the fraction is truncated.
  // Alpha is always 255.
  EXPECT_EQ((std::vector<std::uint8_t>{11, 2, 201, 255}),
            std::vector<std::uint8_t>(half.pixels.begin(), half.pixels.begin() + 4));

  rgbaImage full;
  full.resize(4, 2);
  // With a factor of 1 there is no averaging, and the first pixel comes through unchanged.
  toRGBA(f.px.data(), 4, 1, full);
  EXPECT_EQ((std::vector<std::uint8_t>{10, 1, 200, 255}),
            std::vector<std::uint8_t>(full.pixels.begin(), full.pixels.begin() + 4));
}

TEST(TilesHash, IsExactFnv1a64) {
  // Published FNV-1a test vectors: "" and "foobar".
  const std::uint8_t* none = nullptr;
  const char* foobar = "foobar";
  const auto* fb = reinterpret_cast<const std::uint8_t*>(foobar);
  for (simdLevel k : {simdLevel::portable, simdLevel::avx2, simdLevel::avx512}) {
    if (!simdAvailable(k)) continue;
    std::uint64_t out = 0;
    // The arguments are one tile of one 6-byte row, with the pitch equal to the row length.
    hashTiles(k, &fb, 1, 6, 1, 6, &out);
    EXPECT_EQ(out, 0x85944171f73967e8ULL) << simdName(k);
    // Zero rows hash nothing, so the result must be the offset basis.
    hashTiles(k, &none, 1, 0, 0, 0, &out);
    EXPECT_EQ(out, 0xcbf29ce484222325ULL) << simdName(k);
  }

  // tileHash runs the rows of the rectangle top to bottom, RGBA per pixel.
  rgbaImage img;
  img.resize(3, 2);
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>(i * 7);
  // Pixel (1, 0) starts at byte 4, and the 2-pixel-wide rectangle spans 8 bytes a row. The second
  // row starts at 12 + 4 = 16, because the pitch is 3 × 4 bytes.
  const std::uint64_t firstRow = testing::referenceFnv(img.pixels.data() + 4, 8);
  // Seeding the second row with the first row's hash shows that the state runs on across rows
  // rather than restarting.
  EXPECT_EQ(tileHash(img, {1, 0, 3, 2}),
            testing::referenceFnv(img.pixels.data() + 16, 8, firstRow));
}

TEST(TilesHash, EveryKernelMatchesTheReference) {
  // Lane counts around the vector widths and group sizes, row lengths with
  // and without a tail (88 bytes is the 22-pixel last column of 1366).
  const bgrx f = bgrx::random(1366, 300, 5);
  rgbaImage img;
  img.resize(1366, 300);
  toRGBA(f.px.data(), 1366, 1, img);
  struct c {
    std::size_t count, rowBytes, rows;
  };
  for (simdLevel k : {simdLevel::portable, simdLevel::avx2, simdLevel::avx512}) {
    if (!simdAvailable(k)) {
      // A missing kernel is reported and skipped, not failed.
      std::printf("kernel %s not available on this CPU\n", simdName(k));
      continue;
    }
    for (auto [count, rowBytes, rows] : std::initializer_list<c>{{1, 384, 96},
                                                                 {3, 4, 1},
                                                                 {7, 88, 24},
                                                                 {8, 384, 96},
                                                                 {9, 36, 5},
                                                                 {16, 384, 96},
                                                                 {17, 64, 3},
                                                                 {20, 388, 96},
                                                                 {24, 384, 2},
                                                                 {41, 100, 7},
                                                                 {56, 384, 11}}) {
      std::vector<const std::uint8_t*> starts;
      std::vector<std::uint64_t> want;
      for (std::size_t t = 0; t < count; ++t) {
        // Overlapping, unaligned tiles: the kernels make no assumption.
        const std::uint8_t* s0 = img.pixels.data() + (t % 13) * img.pitch() + t * 21;
        starts.push_back(s0);
        // One running state per tile is carried through all its rows, as in the tileHash check
        // above.
        std::uint64_t h = fnvOffsetBasis;
        for (std::size_t r = 0; r < rows; ++r)
          h = testing::referenceFnv(s0 + r * img.pitch(), rowBytes, h);
        want.push_back(h);
      }
      // The results are preset to 0, so any tile a kernel skips shows up as a mismatch.
      std::vector<std::uint64_t> got(count, 0);
      hashTiles(k, starts.data(), count, rowBytes, rows, img.pitch(), got.data());
      EXPECT_EQ(got, want) << simdName(k) << " count=" << count << " rowBytes=" << rowBytes;
    }
  }
}

TEST(TilesGrid, CoversThePictureRowByRow) {
  // 1920 / 96 = 20 exactly, while 1080 / 96 = 11.25 rounds up to 12, so partial tiles get a slot
  // of their own.
  EXPECT_EQ(tilesAcross(1920), 20);
  EXPECT_EQ(tilesDown(1080), 12);
  EXPECT_EQ(tilesAcross(1366), 15);
  EXPECT_EQ(tilesDown(768), 8);
  // Tile (19, 11) starts at 19 × 96 and 11 × 96. Its bottom would be 1152 but is clipped to the
  // picture's 1080.
  EXPECT_EQ(tileAt(19, 11, 1920, 1080), (tileRect{1824, 1056, 1920, 1080}));
  // 14 × 96 = 1344, so this last column is 22 pixels wide.
  EXPECT_EQ(tileAt(14, 0, 1366, 768), (tileRect{1344, 0, 1366, 96}));
}

}  // namespace
}  // namespace tolvane
