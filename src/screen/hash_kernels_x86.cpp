// FNV-1a in lockstep on x86 vector units: each 64-bit element is one tile's
// hash chain. A row chunk of every lane is loaded, transposed so that one
// vector holds the same 8 bytes of each lane, then fed a byte at a time.
// Only this file is built for AVX2 / AVX-512 (by pragma, so nothing inline
// from a shared header picks up the wider instruction set); the dispatcher
// calls these only on CPUs that have them.
#include <cstring>

#include "screen/hash_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace tolvane::kernels {
namespace {

constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ULL;

// Runs a kernel of `width` lanes on n < width lanes: the missing ones repeat
// the last lane and their results are dropped.
template <std::size_t width, class Fn>
void padded(const std::uint8_t* const* starts, std::size_t n, std::uint64_t* out, Fn&& run) {
  const std::uint8_t* lanes[width];
  std::uint64_t res[width];
  for (std::size_t i = 0; i < width; ++i) lanes[i] = starts[i < n ? i : n - 1];
  run(lanes, res);
  for (std::size_t i = 0; i < n; ++i) out[i] = res[i];
}

}  // namespace
}  // namespace tolvane::kernels

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tolvane::kernels {
namespace {

// h × prime without a 64-bit vector multiply: prime = 2^40 + 0x1b3.
inline __m256i mulPrime(__m256i h) {
  const __m256i c = _mm256_set1_epi64x(0x1b3);
  const __m256i lo = _mm256_mul_epu32(h, c);
  const __m256i hi = _mm256_mul_epu32(_mm256_srli_epi64(h, 32), c);
  const __m256i up = _mm256_add_epi64(_mm256_slli_epi64(h, 8), hi);
  return _mm256_add_epi64(lo, _mm256_slli_epi64(up, 32));
}

template <std::size_t G>
void group256(const std::uint8_t* const* starts, std::size_t rowBytes, std::size_t rows,
              std::size_t pitch, std::uint64_t* out) {
  constexpr std::size_t L = 4 * G;
  __m256i h[G];
  for (std::size_t g = 0; g < G; ++g)
    h[g] = _mm256_set1_epi64x(static_cast<long long>(offsetBasis));
  const __m256i ff = _mm256_set1_epi64x(0xff);
  const std::size_t full = rowBytes / 32 * 32;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* p[L];
    for (std::size_t l = 0; l < L; ++l) p[l] = starts[l] + r * pitch;
    for (std::size_t off = 0; off < full; off += 32) {
      __m256i v[G][4];
      for (std::size_t g = 0; g < G; ++g) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[4 * g] + off));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[4 * g + 1] + off));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[4 * g + 2] + off));
        const __m256i a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[4 * g + 3] + off));
        const __m256i t0 = _mm256_unpacklo_epi64(a0, a1), t1 = _mm256_unpackhi_epi64(a0, a1);
        const __m256i t2 = _mm256_unpacklo_epi64(a2, a3), t3 = _mm256_unpackhi_epi64(a2, a3);
        v[g][0] = _mm256_permute2x128_si256(t0, t2, 0x20);
        v[g][1] = _mm256_permute2x128_si256(t1, t3, 0x20);
        v[g][2] = _mm256_permute2x128_si256(t0, t2, 0x31);
        v[g][3] = _mm256_permute2x128_si256(t1, t3, 0x31);
      }
#pragma GCC unroll 4
      for (std::size_t q = 0; q < 4; ++q) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) {
          for (std::size_t g = 0; g < G; ++g) {
            const __m256i b = _mm256_and_si256(v[g][q], ff);
            v[g][q] = _mm256_srli_epi64(v[g][q], 8);
            h[g] = mulPrime(_mm256_xor_si256(h[g], b));
          }
        }
      }
    }
    for (std::size_t off = full; off < rowBytes; off += 8) {
      const std::size_t m = rowBytes - off < 8 ? rowBytes - off : 8;
      __m256i v[G];
      for (std::size_t g = 0; g < G; ++g) {
        alignas(32) std::uint64_t t[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < 4; ++i) std::memcpy(&t[i], p[4 * g + i] + off, m);
        v[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
      }
      for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t g = 0; g < G; ++g) {
          const __m256i b = _mm256_and_si256(v[g], ff);
          v[g] = _mm256_srli_epi64(v[g], 8);
          h[g] = mulPrime(_mm256_xor_si256(h[g], b));
        }
      }
    }
  }
  for (std::size_t g = 0; g < G; ++g)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), h[g]);
}

}  // namespace

void hashLanesAvx2(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                   std::size_t rows, std::size_t pitch, std::uint64_t* out) {
  // Four groups in flight hide the emulated multiply's latency; fewer lanes
  // than that run faster on the scalar kernel.
  std::size_t t = 0;
  for (; t + 16 <= count; t += 16) group256<4>(starts + t, rowBytes, rows, pitch, out + t);
  if (t < count) hashLanesPortable(starts + t, count - t, rowBytes, rows, pitch, out + t);
}

}  // namespace tolvane::kernels

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw")
// GCC 12's own AVX-512 headers trip this warning (an undefined vector that
// initialises itself); nothing here reads an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tolvane::kernels {
namespace {

// The byte-j selector: byte j of each 64-bit element moved to its lowest
// byte, the other seven cleared (vpshufb works within 128-bit lanes, which
// never splits an element).
inline __m512i byteSelector(int j) {
  alignas(64) std::uint8_t m[64];
  for (int i = 0; i < 64; ++i) m[i] = (i % 8 == 0) ? static_cast<std::uint8_t>(j + (i % 16)) : 0x80;
  return _mm512_load_si512(m);
}

template <std::size_t G>
void group512(const std::uint8_t* const* starts, std::size_t rowBytes, std::size_t rows,
              std::size_t pitch, std::uint64_t* out) {
  constexpr std::size_t L = 8 * G;
  __m512i h[G];
  for (std::size_t g = 0; g < G; ++g) h[g] = _mm512_set1_epi64(static_cast<long long>(offsetBasis));
  __m512i sel[8];
  for (int j = 0; j < 8; ++j) sel[j] = byteSelector(j);
  const __m512i prime = _mm512_set1_epi64(0x100000001b3LL);
  const std::size_t full = rowBytes / 64 * 64;
  alignas(64) __m512i v[G][8];
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* p[L];
    for (std::size_t l = 0; l < L; ++l) p[l] = starts[l] + r * pitch;
    for (std::size_t off = 0; off < full; off += 64) {
      for (std::size_t g = 0; g < G; ++g) {
        __m512i a[8];
        for (std::size_t i = 0; i < 8; ++i) a[i] = _mm512_loadu_si512(p[8 * g + i] + off);
        __m512i t[8];
        for (std::size_t i = 0; i < 4; ++i) {
          t[2 * i] = _mm512_unpacklo_epi64(a[2 * i], a[2 * i + 1]);
          t[2 * i + 1] = _mm512_unpackhi_epi64(a[2 * i], a[2 * i + 1]);
        }
        const __m512i u0 = _mm512_shuffle_i64x2(t[0], t[2], 0x88);
        const __m512i u1 = _mm512_shuffle_i64x2(t[0], t[2], 0xdd);
        const __m512i u2 = _mm512_shuffle_i64x2(t[1], t[3], 0x88);
        const __m512i u3 = _mm512_shuffle_i64x2(t[1], t[3], 0xdd);
        const __m512i u4 = _mm512_shuffle_i64x2(t[4], t[6], 0x88);
        const __m512i u5 = _mm512_shuffle_i64x2(t[4], t[6], 0xdd);
        const __m512i u6 = _mm512_shuffle_i64x2(t[5], t[7], 0x88);
        const __m512i u7 = _mm512_shuffle_i64x2(t[5], t[7], 0xdd);
        v[g][0] = _mm512_shuffle_i64x2(u0, u4, 0x88);
        v[g][4] = _mm512_shuffle_i64x2(u0, u4, 0xdd);
        v[g][2] = _mm512_shuffle_i64x2(u1, u5, 0x88);
        v[g][6] = _mm512_shuffle_i64x2(u1, u5, 0xdd);
        v[g][1] = _mm512_shuffle_i64x2(u2, u6, 0x88);
        v[g][5] = _mm512_shuffle_i64x2(u2, u6, 0xdd);
        v[g][3] = _mm512_shuffle_i64x2(u3, u7, 0x88);
        v[g][7] = _mm512_shuffle_i64x2(u3, u7, 0xdd);
      }
      for (std::size_t q = 0; q < 8; ++q) {
        __m512i x[G];
        for (std::size_t g = 0; g < G; ++g) x[g] = v[g][q];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
          for (std::size_t g = 0; g < G; ++g) {
            const __m512i b = _mm512_shuffle_epi8(x[g], sel[j]);
            h[g] = _mm512_mullo_epi64(_mm512_xor_si512(h[g], b), prime);
          }
        }
      }
    }
    for (std::size_t off = full; off < rowBytes; off += 8) {
      const std::size_t m = rowBytes - off < 8 ? rowBytes - off : 8;
      __m512i x[G];
      for (std::size_t g = 0; g < G; ++g) {
        alignas(64) std::uint64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < 8; ++i) std::memcpy(&t[i], p[8 * g + i] + off, m);
        x[g] = _mm512_load_si512(t);
      }
      for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t g = 0; g < G; ++g) {
          const __m512i b = _mm512_shuffle_epi8(x[g], sel[j]);
          h[g] = _mm512_mullo_epi64(_mm512_xor_si512(h[g], b), prime);
        }
      }
    }
  }
  for (std::size_t g = 0; g < G; ++g) _mm512_storeu_si512(out + 8 * g, h[g]);
}

}  // namespace

void hashLanesAvx512(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                     std::size_t rows, std::size_t pitch, std::uint64_t* out) {
  // Three groups of 8 lanes in flight hide vpmullq's latency; the last
  // lanes go in the smallest padded group that holds them.
  std::size_t t = 0;
  for (; t + 24 <= count; t += 24) group512<3>(starts + t, rowBytes, rows, pitch, out + t);
  while (t < count) {
    const std::size_t n = count - t < 16 ? count - t : 16;
    if (n > 8) {
      padded<16>(starts + t, n, out + t, [&](const std::uint8_t* const* s, std::uint64_t* o) {
        group512<2>(s, rowBytes, rows, pitch, o);
      });
    } else {
      padded<8>(starts + t, n, out + t, [&](const std::uint8_t* const* s, std::uint64_t* o) {
        group512<1>(s, rowBytes, rows, pitch, o);
      });
    }
    t += n;
  }
}

}  // namespace tolvane::kernels

#pragma GCC diagnostic pop
#pragma GCC pop_options

#else  // no x86 vector units: the dispatcher never picks these

namespace tolvane::kernels {
void hashLanesAvx2(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                   std::size_t rows, std::size_t pitch, std::uint64_t* out) {
  hashLanesPortable(starts, count, rowBytes, rows, pitch, out);
}
void hashLanesAvx512(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                     std::size_t rows, std::size_t pitch, std::uint64_t* out) {
  hashLanesPortable(starts, count, rowBytes, rows, pitch, out);
}
}  // namespace tolvane::kernels

#endif
