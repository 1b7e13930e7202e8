// The peer connection of a session on GStreamer's webrtcbin. Only this
// header and peer.h are seen outside; GStreamer stays in the .cpp files.
#pragma once

#include <chrono>
#include <memory>

#include "rtc/peer.h"

namespace tolvane::rtc {

struct webrtcbinOptions {
  // libnice skips loopback interfaces; tests on 127.0.0.1 need it added by
  // hand. With it set, 127.0.0.1 is the only local address used and UPnP
  // stays off. The agent sets it only when its server is on this computer.
  bool addLoopbackAddress = false;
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
