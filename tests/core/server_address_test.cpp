/*
 * Tests the check on the configured signalling address: wss addresses are allowed to any host, and
 * plain ws only to this computer. Also tests refusalText, which builds the two-line message shown
 * when the check fails and tells a malformed secure address apart from an unencrypted one.
 */
#include "core/server_address.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ServerAllowed, EncryptedAnywherePlainOnlyToThisComputer) {
  struct c {
    const char* address;
    bool allowed;
  };
  for (auto [address, allowed] : std::initializer_list<c>{
           {"wss://signal.example.com/ws/remote", true},
           {"WSS://signal.example.com/ws/remote", true},
           {"wss://10.0.0.1:9/x", true},
           {"ws://localhost:8080/ws/remote", true},
           {"ws://[::1]:9000/ws/remote", true},
           {"ws://127.0.0.1/ws/remote", true},
           {"WS://localhost/", true},
           {"ws://user@localhost/", true},
           {"ws://192.168.1.5/ws/remote", false},
           {"ws://10.0.0.1/ws/remote", false},
           {"ws://LOCALHOST/", false},
           {"ws://127.0.0.2/", false},
           {"ws://127.1/", false},
           {"ws://[0::1]/", false},
           {"ws://%6Cocalhost/", false},
           {"ws://localhost.evil.example/", false},
           {"ws://localhost:abc/", false},
           {"ws://u@localhost:8a/", false},
           {"wss://host:8a/", false},
           {"ws://localhost:/", true},
           {"http://localhost/", false},
           {"https://signal.example.com/", false},
           {"signal.example.com/ws/remote", false},
           {"localhost:8080/ws", false},
           {"", false},
           {"not a url", false},
       }) {
    EXPECT_EQ(serverAllowed(address), allowed) << address;
  }
}

TEST(RefusalText, NamesTheAddressOnTwoLines) {
  EXPECT_EQ(refusalText("ws://10.0.0.1/ws/remote"),
            "REFUSED: 'ws://10.0.0.1/ws/remote' is not encrypted.\n"
            "Use wss://your-domain/ws/remote in tolvane.json (ws:// is only allowed for localhost "
            "testing).");
  // An empty address is still quoted in the message, as ''.
  EXPECT_EQ(refusalText("").substr(0, 14), "REFUSED: '' is");

  // A malformed secure address is no unencrypted one; the advice stays.
  struct c {
    const char* address;
    const char* reason;
  };
  for (auto [address, reason] : std::initializer_list<c>{
           {"wss://host:8a/", "is not a valid address."},
           {"WSS://[::1/", "is not a valid address."},
           {"wss://a b/", "is not a valid address."},
           {"ws://localhost:abc/", "is not encrypted."},
           {"wss//host/", "is not encrypted."},
           {"https://host/", "is not encrypted."},
       }) {
    // Each case must be refused first, or its refusal text would never be shown.
    ASSERT_FALSE(serverAllowed(address)) << address;
    EXPECT_EQ(refusalText(address),
              std::string("REFUSED: '") + address + "' " + reason +
                  "\nUse wss://your-domain/ws/remote in tolvane.json (ws:// is only allowed "
                  "for localhost testing).");
  }
}

}  // namespace
}  // namespace tolvane
