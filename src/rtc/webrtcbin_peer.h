// The peer connection of a session on GStreamer's webrtcbin. Only this
// header and peer.h are seen outside; GStreamer stays in the .cpp files.
#pragma once

#include <chrono>
#include <memory>

#include "rtc/host_addresses.h"
#include "rtc/peer.h"

namespace tolvane::rtc {

struct webrtcbinOptions {
  // libnice skips loopback interfaces: with a server on this computer the
  // agent adds 127.0.0.1 to the interfaces' addresses, tests on loopback use
  // it alone. Whenever 127.0.0.1 is added, UPnP stays off.
  hostAddresses hosts = hostAddresses::interfaces;
  // Without connectivity checks as keepalives a viewer that vanishes
  // (no close, no reply) is never noticed; with them it takes libnice about
  // 50 s, a figure that no property of libnice 0.1.21 shortens.
  bool keepaliveConncheck = true;
  // Bound on each reply that webrtcbin owes us (offer, description set).
  std::chrono::nanoseconds replyLimit = std::chrono::seconds(10);
};

// Initialises GStreamer on first use (once per process, thread-safe).
std::unique_ptr<peerFactory> newWebrtcbinFactory(const webrtcbinOptions& o);

}  // namespace tolvane::rtc
