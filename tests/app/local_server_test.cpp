#include "local_server.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(serverOnThisComputer, LoopbackHostsOnlyWithEitherScheme) {
  struct row {
    const char* address;
    bool local;
  } rows[] = {
      {"ws://127.0.0.1:8443/ws/remote", true},
      {"wss://localhost/ws/remote", true},
      {"ws://[::1]:9000/ws/remote", true},
      {"wss://signal.example/ws/remote", false},
      {"ws://127.0.0.2/ws/remote", false},
      {"wss://localhost.example/ws/remote", false},
      {"ws://%6Cocalhost/ws/remote", false},  // an escaped spelling is not trusted
      {"http://127.0.0.1/", false},
      {"not a url", false},
  };
  for (const auto& r : rows) EXPECT_EQ(serverOnThisComputer(r.address), r.local) << r.address;
}

}  // namespace
}  // namespace tolvane
