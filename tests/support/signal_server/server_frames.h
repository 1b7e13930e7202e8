// WebSocket frames as the server side sees them: it builds its own frames
// (unmasked) and takes the client's (masked) off the front of its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::testing {

namespace opcode {
inline constexpr std::uint8_t continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9,
                              pong = 0xA;
}

// One frame from the server; with fin false it opens or continues a fragmented message.
std::string serverFrame(std::uint8_t op, std::string_view payload, bool fin = true);

// The payload of a close frame with this status code.
std::string closePayload(std::uint16_t code);

struct clientFrame {
  bool fin = true;
  bool masked = true;
  std::uint8_t op = 0;
  std::string payload;  // unmasked
};

// Removes one whole frame from the front of buf; nothing while it is incomplete.
std::optional<clientFrame> takeFrame(std::string& buf);

}  // namespace tolvane::testing
