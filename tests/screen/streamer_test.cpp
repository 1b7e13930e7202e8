#include "screen/streamer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <map>
#include <mutex>
#include <utility>

#include "screen_fixtures.h"
#include "support/fake_platform.h"

namespace tolvane {
namespace {

using testing::bgrx;
using testing::fakePlatform;
using xy = std::pair<int, int>;

void show(fakePlatform& p, const bgrx& f) { p.setFrame(f.px, f.w, f.h); }

std::vector<screenMessage> frameOf(streamer& s, bool force = false) {
  auto r = s.frame(force);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.err().message);
  return r.ok() ? std::move(*r) : std::vector<screenMessage>{};
}

bool isSize(const screenMessage& m) {
  return m.size() == 8 && m[0] == 0xFF && m[1] == 0xFF && m[2] == 0xFF && m[3] == 0xFF;
}

// Positions of the tile messages, in list order.
std::vector<xy> tiles(const std::vector<screenMessage>& list) {
  std::vector<xy> out;
  for (const auto& m : list)
    if (!isSize(m)) out.emplace_back(m[0] << 8 | m[1], m[2] << 8 | m[3]);
  return out;
}

struct jpegInfo {
  int w = 0, h = 0, subsamp = -1;
};
jpegInfo header(const screenMessage& m) {
  jpegInfo i;
  int cs = 0;
  tjhandle d = tjInitDecompress();
  if (tjDecompressHeader3(d, m.data() + 4, m.size() - 4, &i.w, &i.h, &i.subsamp, &cs) != 0) i = {};
  tjDestroy(d);
  return i;
}

TEST(StreamerScale, SmallestFactorThatFits) {
  struct c {
    std::int64_t w, h, maxW, s;
  };
  for (auto [w, h, maxW, s] : std::initializer_list<c>{
           {1920, 1080, 1920, 1},
           {1921, 1080, 1920, 2},
           {3840, 2160, 1920, 2},
           {2560, 1440, 1920, 2},     // 1280 wide, not 1920
           {3000, 2000, 640, 5},      // 3000 / 4 = 750 is still too wide
           {200000, 100, 100000, 4},  // 100000 does not fit 16 bits: raised to 50000
           {100, 140000, 1920, 3},    // nor does a 140000-pixel height
       }) {
    EXPECT_EQ(scaleFactor(w, h, maxW), s) << w << "x" << h << " max " << maxW;
  }
}

TEST(StreamerFrame, FirstFrameOf1080pIsASizeMessageAndEveryTile) {
  fakePlatform p;
  show(p, bgrx::random(1920, 1080, 1));
  streamer s(p, 1920, 70);
  const auto list = frameOf(s);
  ASSERT_EQ(list.size(), 241u);
  EXPECT_EQ(list[0], (screenMessage{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x04, 0x38}));
  const auto pos = tiles(list);
  for (std::size_t t = 0; t < pos.size(); ++t)
    ASSERT_EQ(pos[t], xy(static_cast<int>(t % 20) * 96, static_cast<int>(t / 20) * 96)) << t;
  const screenMessage& last = list.back();
  EXPECT_EQ((screenMessage{last[0], last[1], last[2], last[3]}),
            (screenMessage{0x07, 0x20, 0x04, 0x20}));
  const jpegInfo j = header(last);
  EXPECT_EQ(j.w, 96);
  EXPECT_EQ(j.h, 24);
  EXPECT_EQ(j.subsamp, TJSAMP_420);
  EXPECT_EQ(last[4], 0xFF);
  EXPECT_EQ(last[5], 0xD8);
  EXPECT_EQ(last[last.size() - 2], 0xFF);
  EXPECT_EQ(last[last.size() - 1], 0xD9);
}

TEST(StreamerFrame, GridOfScaledPictures) {
  struct c {
    std::int64_t w, h, maxW, W, H;
  };
  for (auto [w, h, maxW, W, H] : std::initializer_list<c>{{1366, 768, 1920, 1366, 768},
                                                          {1921, 1081, 1920, 960, 540},
                                                          {3000, 1000, 640, 600, 200},
                                                          {50, 30, 1920, 50, 30}}) {
    fakePlatform p;
    show(p, bgrx::random(w, h, 2));
    streamer s(p, maxW, 60);
    const auto list = frameOf(s);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0],
              (screenMessage{0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(W >> 8),
                             static_cast<std::uint8_t>(W), static_cast<std::uint8_t>(H >> 8),
                             static_cast<std::uint8_t>(H)}));
    const std::int64_t across = (W + 95) / 96, down = (H + 95) / 96;
    ASSERT_EQ(static_cast<std::int64_t>(list.size()), 1 + across * down) << w << "x" << h;
    // Every JPEG has its tile's own size: narrower in the last column, lower in the last row.
    for (std::size_t k = 1; k < list.size(); ++k) {
      const auto [x, y] = tiles({list[k]})[0];
      const jpegInfo j = header(list[k]);
      EXPECT_EQ(j.w, std::min<std::int64_t>(96, W - x)) << x << "," << y;
      EXPECT_EQ(j.h, std::min<std::int64_t>(96, H - y)) << x << "," << y;
    }
  }
}

TEST(StreamerFrame, OnlyChangedTilesGoOutInTileOrder) {
  // 300 × 200: 4 × 3 tiles, the last column 12 pixels wide, the last row 8 high.
  struct px {
    std::int64_t x, y;
  };
  struct c {
    const char* what;
    std::vector<px> change;
    std::vector<xy> want;
  };
  const std::vector<c> cases = {
      {"nothing", {}, {}},
      {"last pixel of the first tile", {{95, 95}}, {{0, 0}}},
      {"first pixel of the second tile", {{96, 0}}, {{96, 0}}},
      {"a block across a corner",
       {{96, 96}, {95, 95}, {96, 95}, {95, 96}},
       {{0, 0}, {96, 0}, {0, 96}, {96, 96}}},
      {"the narrow bottom-right tile", {{299, 199}}, {{288, 192}}},
      {"far apart, listed backwards", {{299, 0}, {0, 199}}, {{288, 0}, {0, 192}}},
  };
  for (const c& tc : cases) {
    fakePlatform p;
    bgrx f = bgrx::random(300, 200, 3);
    show(p, f);
    streamer s(p, 1920, 70);
    ASSERT_EQ(frameOf(s).size(), 13u);
    for (auto [x, y] : tc.change) {
      std::uint8_t* q = f.px.data() + (y * f.w + x) * 4;
      f.set(x, y, q[2] ^ 0x80, q[1], q[0]);
    }
    show(p, f);
    EXPECT_EQ(tiles(frameOf(s)), tc.want) << tc.what;
    EXPECT_TRUE(frameOf(s).empty()) << tc.what << ": an unchanged screen sends nothing";
  }
}

TEST(StreamerFrame, HalfScaleSendsOnlyWhatChangesTheAverage) {
  fakePlatform p;
  bgrx f = bgrx::flat(400, 200, 100, 100, 100);
  show(p, f);
  streamer s(p, 200, 70);  // s = 2: a 200 × 100 picture
  ASSERT_EQ(frameOf(s).size(), 1u + 3 * 2);
  f.set(201, 1, 103, 100, 100);  // red sum 403 / 4 is still 100
  show(p, f);
  EXPECT_TRUE(frameOf(s).empty());
  f.set(200, 0, 101, 100, 100);  // 404 / 4 = 101 in picture pixel (100, 0)
  show(p, f);
  EXPECT_EQ(tiles(frameOf(s)), (std::vector<xy>{{96, 0}}));
  f.set(399, 199, 100, 100, 100, 0xEE);  // the unused byte counts for nothing
  show(p, f);
  EXPECT_TRUE(frameOf(s).empty());
}

TEST(StreamerFrame, ForceAndSizeChangesResendEverything) {
  fakePlatform p;
  show(p, bgrx::random(200, 100, 4));
  streamer s(p, 1920, 70);
  EXPECT_EQ(frameOf(s).size(), 1u + 3 * 2);
  const auto forced = frameOf(s, true);
  EXPECT_EQ(forced.size(), 3u * 2) << "forced: every tile, no size message";
  EXPECT_FALSE(isSize(forced[0]));

  show(p, bgrx::random(100, 200, 4));  // the resolution changed
  const auto next = frameOf(s);
  ASSERT_EQ(next.size(), 1u + 2 * 3);
  EXPECT_EQ(next[0], (screenMessage{0xFF, 0xFF, 0xFF, 0xFF, 0, 100, 0, 200}));
  EXPECT_TRUE(frameOf(s).empty());
}

TEST(StreamerFrame, CaptureErrorLeavesTheStreamerAsItWas) {
  fakePlatform p;  // no frame yet: capture fails
  streamer s(p, 1920, 70);
  EXPECT_FALSE(s.frame(false).ok());
  show(p, bgrx::random(100, 100, 5));
  const auto first = frameOf(s);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(isSize(first[0]));
}

TEST(StreamerFrame, TwoEncodingThreadsGiveTheSameListAsOne) {
  fakePlatform p;
  bgrx f = bgrx::random(1366, 768, 6);
  show(p, f);
  streamerOptions one, three;
  one.encodeThreads = 1;
  three.encodeThreads = 3;
  streamer a(p, 1920, 70, one), b(p, 1920, 70, three);
  EXPECT_EQ(frameOf(a), frameOf(b));
  for (std::int64_t x = 0; x < f.w; x += 50) f.set(x, (x * 7) % f.h, 1, 2, 3);
  show(p, f);
  const auto la = frameOf(a), lb = frameOf(b);
  EXPECT_GT(la.size(), 10u);
  EXPECT_EQ(la, lb);
}

TEST(StreamerJpeg, DecodesToTheTileWithTheQualityAsked) {
  fakePlatform p;
  bgrx f = bgrx::flat(96 * 2, 96, 200, 30, 40);
  for (std::int64_t y = 0; y < 96; ++y)
    for (std::int64_t x = 96; x < 192; ++x) f.set(x, y, 20, 180, 230);
  show(p, f);
  for (int quality : {30, 70, 95}) {
    streamer s(p, 1920, quality);
    const auto list = frameOf(s);
    ASSERT_EQ(list.size(), 3u);
    const screenMessage& m = list[2];
    std::vector<std::uint8_t> rgb(96 * 96 * 3);
    tjhandle d = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(d, m.data() + 4, m.size() - 4, rgb.data(), 96, 0, 96, TJPF_RGB, 0), 0);
    tjDestroy(d);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      ASSERT_NEAR(rgb[i], 20, 4) << i;
      ASSERT_NEAR(rgb[i + 1], 180, 4) << i;
      ASSERT_NEAR(rgb[i + 2], 230, 4) << i;
    }
    // Baseline (SOF0), and the luminance table scaled as the IJG library does.
    const std::vector<std::uint8_t> jpeg(m.begin() + 4, m.end());
    bool sof0 = false;
    std::vector<int> luma;
    for (std::size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF;) {
      const int marker = jpeg[i + 1];
      const std::size_t len = jpeg[i + 2] << 8 | jpeg[i + 3];
      if (marker == 0xC0) sof0 = true;
      if (marker == 0xDB && jpeg[i + 4] == 0)
        for (int k = 0; k < 64; ++k) luma.push_back(jpeg[i + 5 + k]);
      if (marker == 0xDA) break;
      i += 2 + len;
    }
    EXPECT_TRUE(sof0) << quality;
    static const int natural[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                    58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                    22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                    77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                    103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    ASSERT_EQ(luma.size(), 64u) << quality;
    for (int k = 0; k < 64; ++k)
      EXPECT_EQ(luma[k], std::clamp((natural[zigzag[k]] * scale + 50) / 100, 1, 255))
          << quality << " " << k;
  }
}

// Hands out JPEGs of a scripted length per quality, or fails.
class scriptedEncoder final : public tileEncoder {
 public:
  struct script {
    std::mutex mu;
    std::map<int, std::size_t> lengthAt;
    std::vector<int> asked;
    int failuresLeft = 0;
  };
  explicit scriptedEncoder(script& s) : s_(s) {}
  result<std::span<const std::uint8_t>> encode(const std::uint8_t*, int, int, std::size_t,
                                               int quality) override {
    std::lock_guard lock(s_.mu);
    s_.asked.push_back(quality);
    if (s_.failuresLeft > 0) {
      --s_.failuresLeft;
      return fail("scripted failure");
    }
    buf_.assign(s_.lengthAt[quality], 0xAB);
    return std::span<const std::uint8_t>(buf_);
  }

 private:
  script& s_;
  std::vector<std::uint8_t> buf_;
};

streamerOptions scripted(scriptedEncoder::script& sc) {
  streamerOptions o;
  o.encodeThreads = 1;
  o.encoder = [&sc] { return std::make_unique<scriptedEncoder>(sc); };
  return o;
}

TEST(StreamerJpeg, OversizedTilesAreEncodedAgainAtQuality30) {
  struct c {
    int quality;
    std::size_t first, second;
    std::vector<int> asked;
    std::size_t messageLength;
  };
  for (const c& tc : std::vector<c>{
           {70, 59996, 500, {70}, 60000},        // exactly 60000 stays
           {70, 59997, 500, {70, 30}, 504},      // one byte more: quality 30
           {20, 70000, 80000, {20, 30}, 80004},  // 30 even when below; sent however long
       }) {
    fakePlatform p;
    show(p, bgrx::random(96, 96, 7));
    scriptedEncoder::script sc;
    sc.lengthAt = {{tc.quality, tc.first}, {30, tc.second}};
    streamer s(p, 1920, tc.quality, scripted(sc));
    const auto list = frameOf(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].size(), tc.messageLength) << tc.first;
    EXPECT_EQ(sc.asked, tc.asked) << tc.first;
  }
}

TEST(StreamerJpeg, AFailedEncodingIsTriedAgainNextFrame) {
  fakePlatform p;
  show(p, bgrx::random(192, 96, 8));
  scriptedEncoder::script sc;
  sc.lengthAt = {{70, 100}};
  sc.failuresLeft = 1;  // the first tile
  streamer s(p, 1920, 70, scripted(sc));
  const auto first = frameOf(s);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(tiles(first), (std::vector<xy>{{96, 0}}));
  EXPECT_EQ(tiles(frameOf(s)), (std::vector<xy>{{0, 0}}));
  EXPECT_TRUE(frameOf(s).empty());
}

}  // namespace
}  // namespace tolvane
