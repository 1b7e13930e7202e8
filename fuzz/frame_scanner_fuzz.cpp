// The bytes of outgoing WebSocket frames, scanned whole and in pieces whose
// sizes come from the bytes themselves: the control-frame ends must not
// depend on how the stream was split.
#include <cstdint>
#include <vector>

#include "fuzz_bytes.h"
#include "net/frame_scanner.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  net::frameScanner whole, pieces;
  std::vector<std::uint64_t> wholeEnds, pieceEnds;
  whole.feed(data, size, wholeEnds);

  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 17);
    pieces.feed(data + at, n, pieceEnds);
    at += n;
  }
  fuzzing::require(whole.offset() == size && pieces.offset() == size, "every byte is counted");
  fuzzing::require(wholeEnds == pieceEnds, "the same ends however the bytes are split");
  for (std::size_t i = 0; i < wholeEnds.size(); ++i) {
    fuzzing::require(wholeEnds[i] <= size, "an end lies within the stream");
    if (i > 0) fuzzing::require(wholeEnds[i - 1] < wholeEnds[i], "ends rise");
  }
  return 0;
}
