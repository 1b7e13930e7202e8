// One accepted request: its peer connection, channels and controller, and the
// flags and signals that the agent's tasks share about it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

  std::atomic<bool> answered{false};  // the first answer was taken
  std::chrono::steady_clock::time_point start;
  stopSignal stop;      // fired once when the session ends
  std::once_flag once;  // the end runs once; concurrent enders wait for it

  // The confirmation and the end exclude each other under mu: a session whose
  // end has begun is never confirmed, and the end waits for a confirmation
  // under way to finish announcing itself.
  std::mutex mu;
  std::condition_variable confirmed;  // confirming fell back to false
  std::atomic<bool> verified{false};  // the safety code was confirmed (set under mu)
  std::atomic<bool> ended{false};     // the end has begun (set under mu)
  bool confirming = false;            // a confirmation is announcing itself

  // Level messages: one sender at a time, and whoever finds one at work
  // leaves it to send again, so the last message sent carries the latest
  // state. Under mu.
  bool levelSending = false;
  bool levelStale = false;

  // The peer connection failed or closed: set by the stack's callback, acted
  // on by a task of its own, or by the timer if no task could be started.
  std::atomic<bool> connectionLost{false};
};

}  // namespace tolvane
