#include "core/rand_digits.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

namespace tolvane {
namespace {

// A transient failure gets a few more tries; a source that stays broken
// must not be papered over with predictable digits.
void secureBytes(unsigned char* buf, int n) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (RAND_bytes(buf, n) == 1) return;
  }
  std::fputs("FATAL: the secure random source is not working; cannot make safe PINs or keys.\n",
             stderr);
  std::abort();
}

}  // namespace

std::string randDigits(int n) {
  return randDigits(
      n, [](unsigned char* buf, std::size_t len) { secureBytes(buf, static_cast<int>(len)); });
}

std::string randDigits(int n, const byteSource& bytes) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  while (static_cast<int>(out.size()) < n) {
    unsigned char buf[32];
    bytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= 250) continue;
      out += static_cast<char>('0' + b % 10);
      if (static_cast<int>(out.size()) == n) break;
    }
  }
  return out;
}

// Redrawing a zero leaves 1..9 equally likely.
std::string newDeviceID() {
  std::string first;
  do first = randDigits(1);
  while (first == "0");
  return first + randDigits(8);
}

std::string newHostKey() {
  unsigned char key[32];
  secureBytes(key, sizeof key);
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : key) {
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

}  // namespace tolvane
