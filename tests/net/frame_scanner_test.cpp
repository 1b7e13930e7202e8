/*
 * Builds a stream of masked client WebSocket frames with all three length encodings and feeds it
 * to frameScanner whole and in pieces, checking that it reports the end offset of each control
 * frame, and only those, in order, and that offset() reaches the stream's end.
 */
#include "net/frame_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::net {
namespace {

// A masked client frame with a payload of n bytes.
std::string frame(std::uint8_t op, std::size_t n) {
  std::string f(1, static_cast<char>(0x80 | op));
  if (n < 126) {
    // Every length byte carries the mask bit; 126 and 127 announce a 16-bit or 64-bit big-endian
    // length.
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>(static_cast<std::uint64_t>(n) >> shift));
  }
  f.append("\x01\x02\x03\x04", 4);
  f.append(n, '\x8a');  // payload bytes that look like pong headers
  return f;
}

TEST(WsFrameScanner, FindsTheEndOfEveryControlFrameHoweverTheBytesAreSplit) {
  std::string stream;
  std::vector<std::uint64_t> want;
  auto add = [&](std::uint8_t op, std::size_t n) {
    stream += frame(op, n);
    // Opcodes with bit 0x08 (close, ping, pong) are control frames; each expected value is the
    // stream length just after that frame.
    if (op & 0x08) want.push_back(stream.size());
  };
  add(0x1, 5);
  add(0xA, 0);      // empty pong: ends with its header
  add(0x2, 126);    // 16-bit length
  add(0x8, 2);      // close
  add(0x1, 70000);  // 64-bit length
  add(0x9, 125);
  add(0x0, 0);

  // Pieces of 1 and 3 bytes split headers, and 4097 splits the 70000-byte payload.
  for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{4097}}) {
    frameScanner s;
    std::vector<std::uint64_t> got;
    for (std::size_t i = 0; i < stream.size(); i += step) {
      const std::size_t n = std::min(step, stream.size() - i);
      s.feed(reinterpret_cast<const std::uint8_t*>(stream.data() + i), n, got);
    }
    EXPECT_EQ(got, want) << "fed in pieces of " << step;
    EXPECT_EQ(s.offset(), stream.size());
  }
}

}  // namespace
}  // namespace tolvane::net
