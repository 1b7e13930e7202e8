// Follows the WebSocket frames that the client puts on the wire and says where
// each control frame (close, ping, pong) ends, so that the connection can hold
// its protocol replies to their deadline however the bytes are split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::net {

class frameScanner {
 public:
  // Takes the next n bytes of the stream; appends to controlEnds the stream
  // offset just past every control frame that ends within them.
  void feed(const std::uint8_t* p, std::size_t n, std::vector<std::uint64_t>& controlEnds);

  // Bytes taken so far.
  std::uint64_t offset() const { return offset_; }

 private:
  std::uint8_t header_[14] = {};
  std::size_t headerHave_ = 0;
  std::size_t headerNeed_ = 2;
  std::uint64_t payloadLeft_ = 0;
  bool inPayload_ = false;
  bool control_ = false;
  std::uint64_t offset_ = 0;
};

}  // namespace tolvane::net
