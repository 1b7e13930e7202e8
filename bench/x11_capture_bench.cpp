// Speed of X11 capture on a private 1080p Xvfb, as ratios to a memcpy of the
// same frame measured in the same run: capture alone, and capture with the
// streamer's unchanged-frame check (what every idle tick of a session costs).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench_frames.h"
#include "screen/streamer.h"
#include "support/xvfb/xvfb_server.h"
#include "x11/x11_platform.h"

namespace tolvane::bench {
namespace {

// The Xvfb screen size; paintRoot and the memcpy reference both use this frame size.
constexpr int fullW = 1920, fullH = 1080;

// Flushes each 64-byte line of the buffer and fences, so the reference copy starts from memory as
// a fresh capture does; on other architectures it does nothing.
void evict(const std::vector<std::uint8_t>& v) {
#if defined(__x86_64__)
  for (std::size_t i = 0; i < v.size(); i += 64) _mm_clflush(v.data() + i);
  _mm_mfence();
#else
  (void)v;
#endif
}

// Puts a desktop-like picture on the root, so the frame is no flat colour.
bool paintRoot(const std::string& display, const std::vector<std::uint8_t>& frame) {
  // Opens its own connection, separate from the platform's, and closes it before returning.
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const int screen = DefaultScreen(d);
  // XCreateImage uses the given pixels without copying them, so a copy is handed over instead of
  // the const frame.
  std::vector<char> copy(frame.begin(), frame.end());
  // 32 bits per pixel and rows of fullW * 4 bytes, matching the BGRX frame layout.
  XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                             0, copy.data(), fullW, fullH, 32, fullW * 4);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XPutImage(d, DefaultRootWindow(d), gc, img, 0, 0, 0, 0, fullW, fullH);
  XFreeGC(d, gc);
  // Clearing data first stops XDestroyImage from freeing the vector's memory.
  img->data = nullptr;
  XDestroyImage(img);
  // XCloseDisplay flushes the queued put to the server before the connection closes.
  XCloseDisplay(d);
  return true;
}

class summaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

void ratioLine(const summaryReporter& rep, const std::string& what, const std::string& name, double goal) {
  // Every ratio is against the cold memcpy of the same frame.
  auto a = rep.medians.find(name), b = rep.medians.find("memcpy_cold_1080p");
  if (a == rep.medians.end() || b == rep.medians.end()) return;
  const double ratio = a->second / b->second;
  std::printf("%-44s %7.2f ms/frame | memcpy cold %6.2f ms | ratio %5.2f (goal <= %.2f: %s)\n", what.c_str(),
              a->second, b->second, ratio, goal, ratio <= goal ? "met" : "MISSED");
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
  using namespace tolvane;
  using namespace tolvane::bench;
  // A private server at 1920x1080 with depth 24, matching the frame size used throughout.
  testing::xvfbServer xvfb(std::to_string(fullW) + "x" + std::to_string(fullH) + "x24");
  if (!xvfb.running()) {
    std::fprintf(stderr, "x11 capture bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  const std::vector<std::uint8_t> picture = screenLikeFrame(fullW, fullH, 1);
  auto opened = x11::openX11Platform(xvfb.name());
  // paintRoot runs only if the platform opened, and a failure in either step ends the run.
  if (!opened || !paintRoot(xvfb.name(), picture)) {
    std::fprintf(stderr, "x11 capture bench: cannot use %s\n", xvfb.name().c_str());
    return 1;
  }
  x11::x11Platform& p = **opened;
  // Reports which capture path the platform chose, since the ratios depend on it.
  std::printf("capture through %s\n", p.sharedMemoryCapture() ? "MIT-SHM" : "XGetImage");

  const auto reg = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  };
  reg("memcpy_cold_1080p", [&](benchmark::State& st) {
    std::vector<std::uint8_t> dst(picture.size(), 1);
    for (auto _ : st) {
      st.PauseTiming();
      evict(picture);
      st.ResumeTiming();
      std::memcpy(dst.data(), picture.data(), picture.size());
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
    }
  });
  // No eviction here: each capture fetches the frame from the server.
  reg("x11_capture_1080p", [&](benchmark::State& st) {
    for (auto _ : st) {
      auto f = p.capture();
      // A width other than fullW counts as a failed capture.
      if (!f || f->width != fullW) st.SkipWithError("capture failed");
      benchmark::DoNotOptimize(f);
    }
  });
  reg("x11_capture_unchanged_1080p", [&](benchmark::State& st) {
    // The same quality, 70, as the streamer in screen_bench.
    streamer s(p, fullW, 70);
    // Primes the streamer with the painted picture, so each timed frame is an unchanged one.
    if (!s.frame(false)) st.SkipWithError("capture failed");
    for (auto _ : st) {
      auto r = s.frame(false);
      // Only a failed capture is treated as an error; whether anything would be sent is not
      // checked.
      if (!r) st.SkipWithError("capture failed");
      benchmark::DoNotOptimize(r);
    }
  });

  std::vector<char*> args(argv, argv + argc);
  // Random interleaving spreads outside load over the reference and the captures alike.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  summaryReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  std::printf("\nSummary (medians of 9 runs)\n");
  // Goals: capture within 3 times the cold copy, and capture plus the unchanged-frame check within
  // 6 times.
  ratioLine(rep, "1080p X11 capture", "x11_capture_1080p", 3.0);
  ratioLine(rep, "1080p X11 capture + unchanged-frame check", "x11_capture_unchanged_1080p", 6.0);
  return 0;
}
