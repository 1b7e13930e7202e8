// The in-suite viewer: the answering end of a session on webrtcbin, for
// tests over loopback. It records what arrives on each channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rtc/peer.h"

namespace tolvane::testing {

struct testViewerOptions {
  // Binary messages are counted always and kept only when this is set; a
  // throughput run would otherwise hold every byte.
  bool keepBinary = true;
  std::chrono::nanoseconds gatherLimit = std::chrono::seconds(10);
  // close() drops off without a word: nothing more leaves the viewer, and its
  // ICE agent stops answering, as when its process dies.
  bool vanishes = false;
};

class testViewer {
 public:
  static result<std::unique_ptr<testViewer>> create(const testViewerOptions& o = {});
  ~testViewer();

  // Sets the offer, makes and sets the answer, waits for gathering and
  // returns the answer with its candidates.
  result<std::string> answer(const std::string& offerSdp);

  bool waitOpen(const std::string& label, std::chrono::nanoseconds limit);
  bool sendText(const std::string& label, std::string_view text);
  bool sendBinary(const std::string& label, std::span<const std::uint8_t> data);

  // What arrived so far, per channel label, in order.
  std::vector<std::string> texts(const std::string& label) const;
  std::vector<std::string> binaries(const std::string& label) const;
  std::uint64_t binaryCount(const std::string& label) const;
  std::uint64_t binaryBytes(const std::string& label) const;
  // Each waits until at least n have arrived; true when they have.
  bool waitTexts(const std::string& label, std::size_t n, std::chrono::nanoseconds limit) const;
  bool waitBinaryBytes(const std::string& label, std::uint64_t n,
                       std::chrono::nanoseconds limit) const;
  bool waitBinaries(const std::string& label, std::uint64_t n,
                    std::chrono::nanoseconds limit) const;

  // The last connection state that the viewer's own end saw.
  rtc::peerState state() const;

  // Orderly end, channels closed and connection stopped, unless the viewer
  // was made to vanish.
  void close();

 private:
  struct impl;
  explicit testViewer(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

}  // namespace tolvane::testing
