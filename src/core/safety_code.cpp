#include "core/safety_code.h"

#include <cstdint>
#include <cstdio>

#include <openssl/evp.h>

namespace tolvane {
namespace {

bool fingerprintChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == ':';
}

}  // namespace

// The leftmost place where the prefix is followed by at least one hex digit
// or colon, then the longest such run. A plain scan instead of a regular
// expression: an SDP is outside input, and the standard library's matcher
// recurses once per character of a long run.
std::string fingerprint(std::string_view sdp) {
  constexpr std::string_view prefix = "a=fingerprint:sha-256 ";
  for (std::size_t at = sdp.find(prefix); at != std::string_view::npos;
       at = sdp.find(prefix, at + 1)) {
    std::size_t begin = at + prefix.size();
    std::size_t end = begin;
    while (end < sdp.size() && fingerprintChar(sdp[end])) ++end;
    if (end == begin) continue;
    std::string fp(sdp.substr(begin, end - begin));
    for (char& c : fp) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return fp;
  }
  return {};
}

std::string SafetyCode(std::string_view offerSdp, std::string_view answerSdp) {
  const std::string fo = fingerprint(offerSdp);
  const std::string fa = fingerprint(answerSdp);
  if (fo.empty() || fa.empty()) return {};

  std::string input;
  input.reserve(safetyCodeLabel.size() + fo.size() + 1 + fa.size());
  input.append(safetyCodeLabel).append(fo).append("|").append(fa);

  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), d, &len, EVP_sha256(), nullptr) != 1 || len < 5)
    return {};

  std::uint64_t n = 0;
  for (int i = 0; i < 5; ++i) n = (n << 8) | d[i];
  const std::uint64_t c = n % 10'000'000'000ULL;

  char digits[16];
  std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(c));
  return std::string(digits, 5) + " " + std::string(digits + 5, 5);
}

}  // namespace tolvane
