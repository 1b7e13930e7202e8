// Tolvane's own view of a WebRTC peer connection, shaped like the browser's.
// The agent speaks only this; the stack that implements it stays behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/ice_server.h"

namespace tolvane::rtc {

// An ordered, reliable data channel. Sends fail (false) unless it is open.
class dataChannel {
 public:
  virtual ~dataChannel() = default;

  virtual const std::string& label() const = 0;
  virtual bool isOpen() const = 0;
  // Bytes handed to the channel and not yet sent.
  virtual std::uint64_t bufferedAmount() const = 0;
  virtual bool sendText(std::string_view text) = 0;
  virtual bool sendBinary(std::span<const std::uint8_t> data) = 0;

  // Callbacks run on the stack's threads, one at a time per channel. Set them
  // before the offer is made; never call close() of the peer from inside one.
  virtual void onOpen(std::function<void()> cb) = 0;
  virtual void onMessage(std::function<void(std::string_view data, bool binary)> cb) = 0;
};

enum class peerState { fresh, connecting, connected, disconnected, failed, closed };

class peerConnection {
 public:
  virtual ~peerConnection() = default;

  // A new ordered data channel with the stack's defaults otherwise.
  virtual result<std::shared_ptr<dataChannel>> createDataChannel(const std::string& label) = 0;
  virtual void onStateChange(std::function<void(peerState)> cb) = 0;

  // The SDP text of a new offer.
  virtual result<std::string> createOffer() = 0;
  // Sets the offer as the local description; ICE gathering starts here.
  virtual status setLocalDescription(const std::string& sdp) = 0;
  // Waits until ICE gathering is complete or the limit has passed; true when complete.
  virtual bool waitGatheringComplete(std::chrono::nanoseconds limit) = 0;
  // The current local description with the candidates gathered so far ("" before one is set).
  virtual std::string localDescription() = 0;
  // Sets the viewer's answer as the remote description.
  virtual status setRemoteAnswer(const std::string& sdp) = 0;
  // Closes channels and connection. Returns once no callback runs any more;
  // later calls do nothing.
  virtual void close() = 0;
};

class peerFactory {
 public:
  virtual ~peerFactory() = default;
  // A peer connection whose configuration holds these ICE servers and nothing
  // else; an error when the stack refuses the list.
  virtual result<std::unique_ptr<peerConnection>> create(const std::vector<iceServer>& servers) = 0;
};

}  // namespace tolvane::rtc
