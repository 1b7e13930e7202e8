// Whether the signalling server runs on this computer: then the viewer is
// here too, and the agent offers 127.0.0.1 to ICE, which libnice leaves out
// by itself (and, once given an address, gathers no other).
#pragma once

#include <string_view>

namespace tolvane {

// ws:// or wss:// to "localhost", "127.0.0.1" or "::1", the hosts for which
// an unencrypted server is allowed.
bool serverOnThisComputer(std::string_view address);

}  // namespace tolvane
