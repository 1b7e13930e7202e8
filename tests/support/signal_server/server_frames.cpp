/*
 * Encodes the server's WebSocket frames and decodes the client's: serverFrame writes the FIN bit,
 * the opcode and the shortest length form with no mask, and takeFrame consumes one complete,
 * possibly masked frame from a byte buffer.
 */
#include "server_frames.h"

namespace tolvane::testing {

std::string serverFrame(std::uint8_t op, std::string_view payload, bool fin) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (op & 0x0f)));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    // 126 marks a 16-bit length, so a 300-byte payload gives 126, 0x01, 0x2C.
    f.push_back(126);
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>(n >> shift));
  }
  f.append(payload);
  return f;
}

std::string closePayload(std::uint16_t code) {
  // Big-endian, so 1000 gives 0x03, 0xE8.
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

std::optional<clientFrame> takeFrame(std::string& buf) {
  auto byte = [&buf](std::size_t i) { return static_cast<std::uint8_t>(buf[i]); };
  if (buf.size() < 2) return std::nullopt;
  clientFrame f;
  f.fin = (byte(0) & 0x80) != 0;
  f.op = byte(0) & 0x0f;
  f.masked = (byte(1) & 0x80) != 0;
  std::uint64_t len = byte(1) & 0x7f;
  std::size_t at = 2;
  if (len >= 126) {
    const std::size_t bytes = len == 126 ? 2 : 8;
    if (buf.size() < at + bytes) return std::nullopt;
    len = 0;
    for (std::size_t k = 0; k < bytes; ++k) len = (len << 8) | byte(at + k);
    at += bytes;
  }
  std::uint8_t mask[4] = {};
  if (f.masked) {
    if (buf.size() < at + 4) return std::nullopt;
    for (int k = 0; k < 4; ++k) mask[k] = byte(at + k);
    at += 4;
  }
  // Earlier checks keep at within buf, so the subtraction cannot wrap; buf is left untouched
  // whenever any part of the frame is missing.
  if (buf.size() - at < len) return std::nullopt;
  f.payload = buf.substr(at, len);
  if (f.masked) {
    for (std::size_t k = 0; k < f.payload.size(); ++k)
      f.payload[k] = static_cast<char>(f.payload[k] ^ mask[k % 4]);
  }
  buf.erase(0, at + len);
  return f;
}

}  // namespace tolvane::testing
