// One pipeline with one webrtcbin, and everything both ends of a session do
// with it: the agent's offering peer and the in-suite viewer's answering one.
// Private to src/rtc (and the in-suite viewer): it includes GStreamer.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "rtc/host_addresses.h"
#include "rtc/ice_urls.h"
#include "rtc/peer.h"
#include "rtc/webrtcbin_channel.h"

namespace tolvane::rtc::detail {

struct sessionSettings {
  hostAddresses hosts = hostAddresses::interfaces;
  bool keepaliveConncheck = true;
  std::chrono::nanoseconds replyLimit = std::chrono::seconds(10);
  webrtcbinIce ice;
  // close() drops what is outgoing and closes no channel, so the other end
  // hears nothing more, as when a process dies. The agent never sets it; an
  // end made this way shows how a vanished peer looks from the other side.
  bool silentClose = false;
};

enum class sdpKind { offer, answer };

class webrtcbinSession {
 public:
  struct shared;  // what the GStreamer handlers see

  static result<std::unique_ptr<webrtcbinSession>> start(const sessionSettings& settings);
  ~webrtcbinSession();
  webrtcbinSession(const webrtcbinSession&) = delete;
  webrtcbinSession& operator=(const webrtcbinSession&) = delete;

  result<std::shared_ptr<webrtcbinChannel>> createDataChannel(const std::string& label);
  // Channels that the other end opens, handed over once open (their open
  // callback runs right after). Set before the remote description.
  void onRemoteChannel(std::function<void(std::shared_ptr<webrtcbinChannel>)> cb);
  void onStateChange(std::function<void(peerState)> cb);

  result<std::string> createOffer();
  result<std::string> createAnswer();
  status setLocalDescription(sdpKind kind, const std::string& sdp);
  status setRemoteDescription(sdpKind kind, const std::string& sdp);
  bool waitGatheringComplete(std::chrono::nanoseconds limit);
  std::string localDescription();

  // The end: channels closed (unless the settings ask for a silent one),
  // SCTP flushed, pipeline stopped. No handler runs after it returns; later
  // calls do nothing.
  void close();

 private:
  webrtcbinSession() = default;
  void teardown(bool orderly);
  result<std::string> createDescription(sdpKind kind);
  status setDescription(bool local, sdpKind kind, const std::string& sdp);

  std::shared_ptr<shared> s_;
  GstElement* pipeline_ = nullptr;  // owned
  GstElement* webrtc_ = nullptr;    // owned by pipeline_
  std::vector<gulong> handlerIds_;
  std::chrono::nanoseconds replyLimit_{};
  bool silentClose_ = false;
  std::once_flag endOnce_;
};

}  // namespace tolvane::rtc::detail
