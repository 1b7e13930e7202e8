// One accepted request: its peer connection, channels and controller, and the
// flags and signals that the agent's tasks share about it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/stop_signal.h"
#include "input/controller.h"
#include "rtc/peer.h"

namespace tolvane {

struct session {
  std::string id;     // chosen by the server; echoed, compared byte for byte
  std::string who;    // cleaned viewer name, or "(no name given)"
  std::string ip;     // cleaned viewer address
  std::string level;  // fixed for the whole session

  std::unique_ptr<rtc::peerConnection> pc;
  std::shared_ptr<rtc::dataChannel> inputDC;
  std::shared_ptr<rtc::dataChannel> screenDC;  // only the streamer sends here
  std::unique_ptr<controller> ctrl;

  std::atomic<bool> verified{false};  // the safety code was confirmed
  std::atomic<bool> answered{false};  // the first answer was taken
  std::chrono::steady_clock::time_point start;
  stopSignal stop;     // fired once when the session ends
  std::once_flag once; // the end runs once; concurrent enders wait for it
};

}  // namespace tolvane
