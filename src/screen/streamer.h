// The state of the screen streaming of one session: it captures, scales,
// tiles and hashes each frame and turns the tiles that changed since they
// were last put into a message into JPEG tile messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "screen/frame_pool.h"
#include "screen/rgba_image.h"
#include "screen/screen_messages.h"
#include "screen/simd_level.h"
#include "screen/tile_encoder.h"

namespace tolvane {

struct streamerOptions {
  // Threads that encode a frame's changed tiles, the streaming task counted;
  // 0 takes two where the machine has two cores or more, else one.
  std::size_t encodeThreads = 0;
  // The hash kernel; none takes the best this CPU runs.
  std::optional<simdLevel> simd;
  // Makes each thread's encoder; empty for TurboJPEG.
  tileEncoderFactory encoder;
};

// The smallest whole factor s with w / s <= maxW, raised further while the
// scaled width or height would not fit the 16-bit fields of the messages.
std::int64_t scaleFactor(std::int64_t w, std::int64_t h, std::int64_t maxW);

class streamer {
 public:
  streamer(platform& p, std::int64_t maxW, std::int64_t quality, streamerOptions options = {});
  ~streamer();
  streamer(const streamer&) = delete;
  streamer& operator=(const streamer&) = delete;

  // Captures one frame; the messages to send, in order: a size message when
  // the picture's size is new, then the tiles that changed (all of them when
  // forced or after a size message), in tile order. A capture error leaves
  // the streamer as it was.
  result<std::vector<screenMessage>> frame(bool force);

  // The scaled picture of the latest frame (for tests and benchmarks).
  const rgbaImage& image() const { return img_; }

 private:
  // What one thread needs to hash a band; kept so that frames allocate nothing.
  struct bandScratch {
    std::vector<const std::uint8_t*> starts;
    std::vector<std::size_t> tiles;
    std::vector<std::uint64_t> hashes;
  };

  void convertAndHashBand(std::size_t band, bandScratch& scratch);
  void hashBatch(std::int64_t j0, std::int64_t j1, bool narrow, bool shortRow,
                 bandScratch& scratch);
  void encodeTile(std::size_t k, screenMessage& m, tileEncoder& encoder) const;

  platform& p_;
  std::int64_t maxW_;
  int quality_;
  simdLevel simd_;

  bool hasImg_ = false;
  rgbaImage img_;
  std::int64_t lastW_ = 0, lastH_ = 0;
  std::int64_t tilesX_ = 0, tilesY_ = 0;
  std::vector<std::uint64_t> hashes_;  // as last put into a message

  // Kept from frame to frame so that a frame allocates nothing but the list
  // and its messages.
  std::vector<std::uint64_t> current_;  // this frame's hash of every tile
  std::vector<std::size_t> changed_;    // tile indexes that go into the list
  std::vector<bandScratch> scratch_;    // one per pool thread

  // The frame being converted: set before the bands are handed out.
  const std::uint8_t* src_ = nullptr;
  std::int64_t srcW_ = 0, s_ = 1;

  std::unique_ptr<framePool> pool_;
};

}  // namespace tolvane
