// Which signalling server the agent may talk to: encrypted anywhere, plain
// only to this computer for testing.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// wss:// to any host; ws:// only when the host is, byte for byte,
// "localhost", "127.0.0.1" or "::1". Everything else, including text that
// is no URL, is refused.
bool serverAllowed(std::string_view address);

// The two lines printed and shown when the address is refused: "not a valid
// address" for a malformed wss:// address, "not encrypted" for the rest.
std::string refusalText(std::string_view address);

}  // namespace tolvane
