// A data channel of webrtcbin behind our dataChannel interface. Private to
// src/rtc (and the in-suite viewer): it includes GStreamer.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <mutex>
#include <string>

#include "rtc/peer.h"
#include "rtc/serial_queue.h"
#include "rtc/session_gate.h"

namespace tolvane::rtc::detail {

// What the channel's signal handlers see. The handlers' closures keep it
// alive, so a handler that starts late never touches freed memory.
struct channelCore {
  std::shared_ptr<sessionGate> gate;
  GstWebRTCDataChannel* ch = nullptr;  // owned; valid while the gate is open
  std::string label;
  gulong openId = 0, textId = 0, dataId = 0;

  std::mutex cbMu;  // guards the two callbacks
  std::function<void()> openCb;
  bool opened = false;  // the open callback runs once, whoever reports it
  std::function<void(std::string_view, bool)> messageCb;
  serialQueue queue;  // one callback at a time
};

// The largest message that webrtcbin 1.22 sends.
inline constexpr std::size_t maxMessageBytes = 65536;

class webrtcbinChannel final : public dataChannel {
 public:
  // Takes its own reference of ch and connects the handlers at once.
  webrtcbinChannel(std::shared_ptr<sessionGate> gate, GstWebRTCDataChannel* ch);
  ~webrtcbinChannel() override;

  const std::string& label() const override { return core_->label; }
  bool isOpen() const override;
  std::uint64_t bufferedAmount() const override;
  bool sendText(std::string_view text) override;
  bool sendBinary(std::span<const std::uint8_t> data) override;
  void onOpen(std::function<void()> cb) override;
  void onMessage(std::function<void(std::string_view data, bool binary)> cb) override;

  bool is(const GstWebRTCDataChannel* ch) const { return core_->ch == ch; }
  // A channel of the other end gets its label only once it is open.
  void readLabel();
  // Runs the open callback unless it ran already.
  void announceOpen();

  // The owner's side of teardown, only once the gate is shut.
  void closeInStack();
  void release();

 private:
  std::shared_ptr<channelCore> core_;
};

}  // namespace tolvane::rtc::detail
