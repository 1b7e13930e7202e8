// Speed of the streamer's hot path. The machine is noisy, so every goal is a
// ratio to a reference measured in the same run on the same frames; the
// summary at the end prints medians and ratios, one line each.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench_frames.h"
#include "screen/rgba_image.h"
#include "screen/streamer.h"
#include "screen/tile_grid.h"
#include "screen/to_rgba.h"

// Counts every allocation of the program, to show what a frame allocates.
// The library's operator delete frees with free(), which matches; kept out of
// line so that GCC does not pair the inlined malloc with that delete.
namespace {
// Counted with relaxed order, since allocationLine compares only totals read before and after a
// run of frames.
std::atomic<std::size_t> allocations{0};
}
__attribute__((noinline)) void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so a successful call never returns null; a
  // failed malloc throws bad_alloc.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

namespace tolvane::bench {
namespace {

// At this size, bareTurbo and fullRefresh expect 240 tiles per frame.
constexpr int fullW = 1920, fullH = 1080;
constexpr int quality = 70;
// NOREALLOC makes TurboJPEG write into the preallocated buffer instead of growing it, and
// ACCURATEDCT selects the exact DCT.
constexpr int jpegFlags = TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT;

// Pushes a buffer out of every cache level, as a freshly captured frame is.
void evict(const std::vector<std::uint8_t>& v) {
#if defined(__x86_64__)
  // Flushes each 64-byte line, and the fence waits for the flushes to finish before timing
  // resumes.
  for (std::size_t i = 0; i < v.size(); i += 64) _mm_clflush(v.data() + i);
  _mm_mfence();
#else
  (void)v;
#endif
}

// Hands out one fixed frame, as a platform that reuses its buffer does.
class framePlatform final : public platform {
 public:
  // Keeps a reference to the frame, so the vector must outlive the platform.
  framePlatform(const std::vector<std::uint8_t>& f, std::int64_t w, std::int64_t h)
      : f_(f), w_(w), h_(h) {}
  void alert(const std::string&, const std::string&) override {}
  bool ask(const std::string&, const std::string&, std::chrono::nanoseconds) override {
    return false;
  }
  // Returns the same pointer and size on every call, so after the first frame the streamer sees no
  // change unless forced.
  result<frameView> capture() override { return frameView{f_.data(), w_, h_}; }
  void init() override {}
  void key(std::uint16_t, bool, bool) override {}
  void mouseButton(std::int64_t, bool) override {}
  void moveMouse(std::int64_t, std::int64_t) override {}
  screenDims screenSize() override { return {w_, h_}; }
  void typeText(const std::string&) override {}
  void wheel(std::int64_t, std::int64_t) override {}

 private:
  const std::vector<std::uint8_t>& f_;
  std::int64_t w_, h_;
};

struct frames {
  // Three frames with different seeds; the 4K one is twice as wide and twice as tall.
  std::vector<std::uint8_t> screen = screenLikeFrame(fullW, fullH, 1);
  std::vector<std::uint8_t> noise = noiseFrame(fullW, fullH, 2);
  std::vector<std::uint8_t> screen4k = screenLikeFrame(2 * fullW, 2 * fullH, 3);
};
frames& theFrames() {
  // Built on first call, which main makes before registering anything, so frame generation is
  // never timed.
  static frames f;
  return f;
}
const std::vector<std::uint8_t>& content(const std::string& name) {
  // Any name other than "noise" gives the screen-like frame.
  return name == "noise" ? theFrames().noise : theFrames().screen;
}

void memcpyCold(benchmark::State& st, const std::vector<std::uint8_t>& src) {
  // Filling dst with 1 touches its pages before timing, so each timed step measures only the copy.
  std::vector<std::uint8_t> dst(src.size(), 1);
  for (auto _ : st) {
    // Evicting with timing paused makes each copy start from a cold source, as a fresh capture
    // would.
    st.PauseTiming();
    evict(src);
    st.ResumeTiming();
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void unchanged(benchmark::State& st, const std::vector<std::uint8_t>& src, std::int64_t w,
               std::int64_t h, simdLevel simd, std::size_t threads = 1) {
  framePlatform p(src, w, h);
  streamerOptions o;
  o.encodeThreads = threads;
  o.simd = simd;
  streamer s(p, fullW, quality, o);
  // The first frame, outside the loop, primes the streamer with the picture, so each timed frame
  // compares against an identical one.
  if (!s.frame(false)) st.SkipWithError("capture failed");
  for (auto _ : st) {
    st.PauseTiming();
    evict(src);
    st.ResumeTiming();
    auto r = s.frame(false);
    // An unchanged frame must produce an empty list; anything sent fails the run.
    if (!r || !r->empty()) st.SkipWithError("an unchanged frame sent something");
    benchmark::DoNotOptimize(r);
  }
}

// The 240 tiles with TurboJPEG alone, one handle, one thread.
void bareTurbo(benchmark::State& st, const std::vector<std::uint8_t>& src) {
  rgbaImage img;
  img.resize(fullW, fullH);
  // The frame is converted once, outside the loop, so only compression is timed.
  toRGBA(src.data(), fullW, 1, img);
  tjhandle tj = tjInitCompress();
  // The worst-case JPEG size for a 96 by 96 tile at 4:2:0, used as the output buffer for every
  // tile.
  unsigned long cap = tjBufSize(96, 96, TJSAMP_420);
  unsigned char* buf = tjAlloc(static_cast<int>(cap));
  std::size_t bytes = 0;
  for (auto _ : st) {
    for (std::int64_t y = 0; y < fullH; y += tileSize) {
      for (std::int64_t x = 0; x < fullW; x += tileSize) {
        const tileRect r = tileAt(x / tileSize, y / tileSize, fullW, fullH);
        // size is reset to cap before each call, because TurboJPEG writes the actual JPEG size
        // back into it.
        unsigned long size = cap;
        // The tile's first pixel is r.y0 rows down at pitch bytes each, plus 4 bytes for each of
        // the r.x0 pixels to its left.
        tjCompress2(tj, img.pixels.data() + r.y0 * img.pitch() + r.x0 * 4,
                    static_cast<int>(r.x1 - r.x0), static_cast<int>(img.pitch()),
                    static_cast<int>(r.y1 - r.y0), TJPF_RGBA, &buf, &size, TJSAMP_420, quality,
                    jpegFlags);
        bytes += size;
      }
    }
  }
  // kAvgIterations divides the JPEG byte total by the iteration count, giving bytes per full
  // frame.
  st.counters["jpeg_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  tjFree(buf);
  tjDestroy(tj);
}

void fullRefresh(benchmark::State& st, const std::vector<std::uint8_t>& src, std::size_t threads) {
  framePlatform p(src, fullW, fullH);
  streamerOptions o;
  o.encodeThreads = threads;
  streamer s(p, fullW, quality, o);
  for (auto _ : st) {
    st.PauseTiming();
    evict(src);
    st.ResumeTiming();
    // frame(true) forces every tile to be sent, so fewer than 240 messages counts as an error.
    auto r = s.frame(true);
    if (!r || r->size() < 240) st.SkipWithError("a forced frame missed tiles");
    benchmark::DoNotOptimize(r);
  }
}

// Keeps the median of every benchmark for the summary.
class summaryReporter : public benchmark::ConsoleReporter {
 public:
  // Records only the median aggregate, keyed by benchmark name, then prints as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

void ratioLine(const summaryReporter& rep, const std::string& what, const std::string& name,
               const std::string& refWhat, const std::string& ref, double goal) {
  auto a = rep.medians.find(name), b = rep.medians.find(ref);
  // A benchmark that did not run, such as one for a SIMD level the CPU lacks, prints no line.
  if (a == rep.medians.end() || b == rep.medians.end()) return;
  const double ratio = a->second / b->second;
  std::printf("%-44s %7.2f ms/frame | %s %6.2f ms | ratio %5.2f", what.c_str(), a->second,
              refWhat.c_str(), b->second, ratio);
  // A goal of 0 prints the ratio without judging it.
  if (goal > 0) std::printf(" (goal <= %.2f: %s)", goal, ratio <= goal ? "met" : "MISSED");
  std::printf("\n");
}

// Allocations of a steady stream of frames, outside any timing.
void allocationLine() {
  framePlatform p(theFrames().screen, fullW, fullH);
  streamer s(p, fullW, quality);
  (void)s.frame(false);
  // Counting starts after one frame, so the streamer's setup allocations are left out.
  const std::size_t before = allocations.load();
  for (int i = 0; i < 10; ++i) (void)s.frame(false);
  // An average over ten frames: 30 allocations in 10 frames prints 3.0.
  const double unchangedPerFrame = (allocations.load() - before) / 10.0;
  std::size_t messages = 0;
  const std::size_t before2 = allocations.load();
  for (int i = 0; i < 10; ++i) {
    auto r = s.frame(true);
    // Messages are summed so the full-refresh count can be set against messages per frame.
    if (r) messages += r->size();
  }
  std::printf(
      "allocations per frame: unchanged %.1f; full refresh %.1f for %.1f messages + the list\n",
      unchangedPerFrame, (allocations.load() - before2) / 10.0, messages / 10.0);
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  using namespace tolvane;
  using namespace tolvane::bench;
  // Every benchmark runs 9 repetitions of at least 0.2 s each, in wall time, and reports only the
  // aggregates, which the summary reads.
  const auto reg = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  };
  const frames& f = theFrames();
  reg("memcpy_cold_1080p", [&](benchmark::State& st) { memcpyCold(st, f.screen); });
  // Only SIMD levels this CPU supports are registered, so ratioLine later skips the others.
  for (simdLevel k : {simdLevel::avx512, simdLevel::avx2, simdLevel::portable}) {
    if (!simdAvailable(k)) continue;
    reg(std::string("unchanged_1080p_") + simdName(k),
        [&, k](benchmark::State& st) { unchanged(st, f.screen, fullW, fullH, k); });
  }
  // The two-thread case uses the best available level.
  reg("unchanged_1080p_2t",
      [&](benchmark::State& st) { unchanged(st, f.screen, fullW, fullH, bestSimd(), 2); });
  for (const char* c : {"screen", "noise"}) {
    const std::string cs = c;
    reg("bare_turbojpeg_1080p_" + cs,
        [&, cs](benchmark::State& st) { bareTurbo(st, content(cs)); });
    for (std::size_t t : {1, 2})
      reg("full_refresh_1080p_" + cs + "_" + std::to_string(t) + "t",
          [&, cs, t](benchmark::State& st) { fullRefresh(st, content(cs), t); });
  }
  reg("memcpy_cold_4k", [&](benchmark::State& st) { memcpyCold(st, f.screen4k); });
  reg("unchanged_4k_s2",
      [&](benchmark::State& st) { unchanged(st, f.screen4k, 2 * fullW, 2 * fullH, bestSimd()); });

  // Repetitions of all benchmarks run interleaved in random order, so a burst
  // of load from elsewhere spreads over subjects and references alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Inserted right after the program name, so flags from the command line come after it.
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  summaryReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  // 9 matches the Repetitions set in reg.
  std::printf("\nSummary (medians of 9 runs)\n");
  for (simdLevel k : {simdLevel::avx512, simdLevel::avx2, simdLevel::portable})
    ratioLine(rep, std::string("1080p unchanged, ") + simdName(k) + " kernel",
              std::string("unchanged_1080p_") + simdName(k), "memcpy cold", "memcpy_cold_1080p",
              4.0);
  ratioLine(rep, std::string("1080p unchanged, ") + simdName(bestSimd()) + " kernel, 2 threads",
            "unchanged_1080p_2t", "memcpy cold", "memcpy_cold_1080p", 4.0);
  for (const char* c : {"screen", "noise"}) {
    const std::string cs = c;
    ratioLine(rep, "1080p full refresh, " + cs + ", 1 thread", "full_refresh_1080p_" + cs + "_1t",
              "bare TurboJPEG", "bare_turbojpeg_1080p_" + cs, 1.25);
    ratioLine(rep, "1080p full refresh, " + cs + ", 2 threads", "full_refresh_1080p_" + cs + "_2t",
              "bare TurboJPEG", "bare_turbojpeg_1080p_" + cs, 0.75);
  }
  ratioLine(rep, std::string("4K unchanged at s=2, ") + simdName(bestSimd()) + " kernel",
            "unchanged_4k_s2", "memcpy cold 4K", "memcpy_cold_4k", 0);
  // Runs after all benchmarks and outside timing, since the counter also counts allocations made
  // by the framework.
  allocationLine();
  return 0;
}
