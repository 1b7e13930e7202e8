#include "screen/turbo_jpeg_encoder.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <string>

#include "screen/tile_grid.h"

namespace tolvane {
namespace {

// The accurate DCT costs nothing measurable on tiles this small and gives
// cleaner text than the fast one that TurboJPEG picks below quality 96.
constexpr int jpegFlags = TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT;

class turboJpegEncoder final : public tileEncoder {
 public:
  turboJpegEncoder()
      : handle_(tjInitCompress()),
        capacity_(tjBufSize(static_cast<int>(tileSize), static_cast<int>(tileSize), TJSAMP_420)),
        buf_(tjAlloc(static_cast<int>(capacity_))) {}
  ~turboJpegEncoder() override {
    if (buf_ != nullptr) tjFree(buf_);
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  turboJpegEncoder(const turboJpegEncoder&) = delete;
  turboJpegEncoder& operator=(const turboJpegEncoder&) = delete;

  result<std::span<const std::uint8_t>> encode(const std::uint8_t* pixels, int w, int h,
                                               std::size_t pitch, int quality) override {
    if (handle_ == nullptr || buf_ == nullptr) return fail("jpeg encoder not available");
    if (w <= 0 || h <= 0 || w > tileSize || h > tileSize) return fail("tile size out of range");
    unsigned long size = capacity_;
    if (tjCompress2(handle_, pixels, w, static_cast<int>(pitch), h, TJPF_RGBA, &buf_, &size,
                    TJSAMP_420, quality, jpegFlags) != 0) {
      return fail(std::string("jpeg: ") + tjGetErrorStr2(handle_));
    }
    return std::span<const std::uint8_t>(buf_, size);
  }

 private:
  tjhandle handle_;
  unsigned long capacity_;
  unsigned char* buf_;
};

}  // namespace

std::unique_ptr<tileEncoder> newTurboJpegEncoder() { return std::make_unique<turboJpegEncoder>(); }

void clearJpegEnvironment() {
  for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_PROGRESSIVE", "TJ_RESTART"}) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes it, from the C runtime's copy too
#else
    ::unsetenv(name);
#endif
  }
}

}  // namespace tolvane
