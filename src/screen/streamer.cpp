#include "screen/streamer.h"

#include <algorithm>
#include <thread>

#include "screen/tile_grid.h"
#include "screen/tile_hash.h"
#include "screen/to_rgba.h"
#include "screen/turbo_jpeg_encoder.h"

namespace tolvane {
namespace {

constexpr std::int64_t maxField = 0xFFFF;
// Tile rows converted and then hashed together: two rows of 1920-wide tiles
// (1.5 MB) are still in the cache when hashed, and give the vector kernels
// enough lanes to hide the multiply's latency.
constexpr std::int64_t bandRows = 2;

std::size_t defaultThreads() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

}  // namespace

std::int64_t scaleFactor(std::int64_t w, std::int64_t h, std::int64_t maxW) {
  if (maxW < 1) maxW = 1;
  std::int64_t s = 1;
  while (w / s > maxW) ++s;
  // Only a maximum width beyond 65535 (or an absurdly tall screen) gets
  // here: shrink further rather than send a size that does not fit.
  while (w / s > maxField || h / s > maxField) ++s;
  return s;
}

streamer::streamer(platform& p, std::int64_t maxW, std::int64_t quality, streamerOptions options)
    : p_(p),
      maxW_(maxW),
      quality_(static_cast<int>(quality)),
      simd_(options.simd.value_or(bestSimd())) {
  if (!options.encoder) options.encoder = newTurboJpegEncoder;
  pool_ = std::make_unique<framePool>(
      options.encodeThreads != 0 ? options.encodeThreads : defaultThreads(), options.encoder);
  scratch_.resize(pool_->threads());
}

streamer::~streamer() = default;

result<std::vector<screenMessage>> streamer::frame(bool force) {
  auto cap = p_.capture();
  if (!cap) return cap.err();
  const frameView f = *cap;
  if (f.pixels == nullptr || f.width <= 0 || f.height <= 0) return fail("empty capture");

  const std::int64_t s = scaleFactor(f.width, f.height, maxW_);
  const std::int64_t w = f.width / s, h = f.height / s;
  std::vector<screenMessage> out;
  if (!hasImg_ || w != lastW_ || h != lastH_) {
    hasImg_ = true;
    img_.resize(w, h);
    lastW_ = w;
    lastH_ = h;
    tilesX_ = tilesAcross(w);
    tilesY_ = tilesDown(h);
    const auto n = static_cast<std::size_t>(tilesX_ * tilesY_);
    hashes_.assign(n, 0);
    current_.assign(n, 0);
    changed_.reserve(n);
    const auto perBatch = static_cast<std::size_t>(tilesX_ * bandRows);
    for (bandScratch& sc : scratch_) {
      sc.starts.reserve(perBatch);
      sc.tiles.reserve(perBatch);
      sc.hashes.reserve(perBatch);
    }
    out.push_back(sizeMessage(w, h));
    force = true;
  }

  // Bands of tile rows, spread over the pool: each is converted and then
  // hashed while it is still in the cache.
  src_ = f.pixels;
  srcW_ = f.width;
  s_ = s;
  pool_->run(
      static_cast<std::size_t>((tilesY_ + bandRows - 1) / bandRows),
      [](void* self, std::size_t band, std::size_t thread, tileEncoder&) {
        auto* st = static_cast<streamer*>(self);
        st->convertAndHashBand(band, st->scratch_[thread]);
      },
      this);

  changed_.clear();
  for (std::size_t i = 0; i < current_.size(); ++i)
    if (force || current_[i] != hashes_[i]) changed_.push_back(i);
  if (changed_.empty()) return out;

  const std::size_t first = out.size();
  out.reserve(first + changed_.size());
  out.resize(first + changed_.size());
  struct runCtx {
    streamer* self;
    screenMessage* slots;
  } ctx{this, out.data() + first};
  pool_->run(
      changed_.size(),
      [](void* c, std::size_t k, std::size_t, tileEncoder& enc) {
        auto* rc = static_cast<runCtx*>(c);
        rc->self->encodeTile(k, rc->slots[k], enc);
      },
      &ctx);

  // A tile whose encoding failed keeps its old hash, so the next frame tries
  // it again; it leaves no gap in the list.
  std::size_t kept = first;
  for (std::size_t k = 0; k < changed_.size(); ++k) {
    screenMessage& m = out[first + k];
    if (m.empty()) continue;
    hashes_[changed_[k]] = current_[changed_[k]];
    if (kept != first + k) out[kept] = std::move(m);
    ++kept;
  }
  out.resize(kept);
  return out;
}

// Runs on the pool's threads; bands share no pixels, tiles or scratch.
void streamer::convertAndHashBand(std::size_t band, bandScratch& scratch) {
  const std::int64_t h = img_.height;
  const std::int64_t j0 = static_cast<std::int64_t>(band) * bandRows;
  const std::int64_t j1 = std::min(j0 + bandRows, tilesY_);
  toRGBARows(src_, srcW_, s_, img_, j0 * tileSize, std::min(j1 * tileSize, h));
  // Tile rows above `split` are a full 96 pixels high.
  const std::int64_t split = std::clamp(h / tileSize, j0, j1);
  for (bool narrow : {false, true}) {
    hashBatch(j0, split, narrow, false, scratch);
    hashBatch(split, j1, narrow, true, scratch);
  }
}

// Hashes the tiles of one size among the tile rows [j0, j1): the full-width
// columns or the narrow last one, of full-height rows or the low last row.
void streamer::hashBatch(std::int64_t j0, std::int64_t j1, bool narrow, bool shortRow,
                         bandScratch& scratch) {
  const std::int64_t w = img_.width, h = img_.height;
  const std::int64_t fullCols = w / tileSize;
  const std::int64_t i0 = narrow ? fullCols : 0;
  const std::int64_t i1 = narrow ? tilesX_ : fullCols;
  if (i0 >= i1 || j0 >= j1) return;
  const std::int64_t colW = narrow ? w - fullCols * tileSize : tileSize;
  const std::int64_t rows = shortRow ? h - j0 * tileSize : tileSize;
  const std::size_t pitch = img_.pitch();
  scratch.starts.clear();
  scratch.tiles.clear();
  for (std::int64_t j = j0; j < j1; ++j) {
    for (std::int64_t i = i0; i < i1; ++i) {
      scratch.starts.push_back(img_.pixels.data() + static_cast<std::size_t>(j * tileSize) * pitch +
                               static_cast<std::size_t>(i * tileSize) * 4);
      scratch.tiles.push_back(static_cast<std::size_t>(j * tilesX_ + i));
    }
  }
  scratch.hashes.resize(scratch.starts.size());
  hashTiles(simd_, scratch.starts.data(), scratch.starts.size(), static_cast<std::size_t>(colW) * 4,
            static_cast<std::size_t>(rows), pitch, scratch.hashes.data());
  for (std::size_t k = 0; k < scratch.tiles.size(); ++k)
    current_[scratch.tiles[k]] = scratch.hashes[k];
}

// Runs on the pool's threads: each writes only its own slot of the list and
// reads nothing that changes during the run.
void streamer::encodeTile(std::size_t k, screenMessage& m, tileEncoder& encoder) const {
  const std::size_t idx = changed_[k];
  const auto i = static_cast<std::int64_t>(idx) % tilesX_;
  const auto j = static_cast<std::int64_t>(idx) / tilesX_;
  const tileRect r = tileAt(i, j, img_.width, img_.height);
  const std::size_t pitch = img_.pitch();
  const std::uint8_t* px = img_.pixels.data() + static_cast<std::size_t>(r.y0) * pitch +
                           static_cast<std::size_t>(r.x0) * 4;
  const int tw = static_cast<int>(r.x1 - r.x0), th = static_cast<int>(r.y1 - r.y0);
  auto jpeg = encoder.encode(px, tw, th, pitch, quality_);
  if (jpeg && 4 + jpeg->size() > maxTileMessage)
    jpeg = encoder.encode(px, tw, th, pitch, fallbackQuality);
  if (!jpeg) return;
  m.reserve(4 + jpeg->size());
  m.push_back(static_cast<std::uint8_t>(r.x0 >> 8));
  m.push_back(static_cast<std::uint8_t>(r.x0));
  m.push_back(static_cast<std::uint8_t>(r.y0 >> 8));
  m.push_back(static_cast<std::uint8_t>(r.y0));
  m.insert(m.end(), jpeg->begin(), jpeg->end());
}

}  // namespace tolvane
