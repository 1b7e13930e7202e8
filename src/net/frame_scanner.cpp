/*
 * Tracks frame boundaries in a byte stream that arrives split anywhere: header bytes collect until
 * the full header length is known, then payload bytes are skipped by count, and the end offset of
 * each control frame is reported.
 */
#include "net/frame_scanner.h"

#include <algorithm>

namespace tolvane::net {

void frameScanner::feed(const std::uint8_t* p, std::size_t n,
                        std::vector<std::uint64_t>& controlEnds) {
  std::size_t i = 0;
  while (i < n) {
    if (inPayload_) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, n - i));
      payloadLeft_ -= take;
      i += take;
      offset_ += take;
    } else {
      header_[headerHave_++] = p[i++];
      ++offset_;
      if (headerHave_ == 2) {
        const std::uint8_t len7 = header_[1] & 0x7f;
        // The second byte decides the header size: 2, plus 2 or 8 length bytes for 126 or 127,
        // plus a 4-byte mask when bit 0x80 is set; 0xFE gives 2+2+4 = 8.
        headerNeed_ = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
      }
      if (headerHave_ < headerNeed_) continue;
      const std::uint8_t len7 = header_[1] & 0x7f;
      std::uint64_t len = len7;
      if (len7 >= 126) {
        const std::size_t bytes = len7 == 126 ? 2 : 8;
        len = 0;
        for (std::size_t k = 0; k < bytes; ++k) len = (len << 8) | header_[2 + k];
      }
      control_ = (header_[0] & 0x08) != 0;
      payloadLeft_ = len;
      inPayload_ = true;
      headerHave_ = 0;
      headerNeed_ = 2;
    }
    // A frame with an empty payload ends with its header.
    if (inPayload_ && payloadLeft_ == 0) {
      if (control_) controlEnds.push_back(offset_);
      inPayload_ = false;
    }
  }
}

}  // namespace tolvane::net
