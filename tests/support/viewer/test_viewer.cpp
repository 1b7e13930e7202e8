/*
 * Implements the test viewer on a webrtcbinSession held in a pimpl. Session callbacks (new remote
 * channels, channel opens, messages, state changes) go through impl::record, which changes the
 * shared maps under one mutex and then wakes every waiter. The query and wait methods read the
 * same maps under that mutex. create wires all callbacks before any offer is set, and answer then
 * drives the offer/answer exchange. Everything is keyed by channel label, so two channels with the
 * same label share one record.
 */
#include "support/viewer/test_viewer.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "rtc/webrtcbin_session.h"

namespace tolvane::testing {

using rtc::detail::sdpKind;
using rtc::detail::webrtcbinChannel;
using rtc::detail::webrtcbinSession;

namespace {

// What one label has received; binaries is filled only when keepBinary is set, while the count and
// byte total always grow.
struct received {
  bool open = false;
  std::vector<std::string> texts;
  std::vector<std::string> binaries;
  std::uint64_t binaryCount = 0;
  std::uint64_t binaryBytes = 0;
};

}  // namespace

struct testViewer::impl {
  testViewerOptions o;
  std::unique_ptr<webrtcbinSession> session;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, received> byLabel;
  std::map<std::string, std::shared_ptr<webrtcbinChannel>> channels;
  rtc::peerState state = rtc::peerState::fresh;

  // Applies change under mu, then notifies after the lock is released, so woken waiters do not
  // block straight away on the mutex.
  template <class F>
  void record(F&& change) {
    {
      std::lock_guard lock(mu);
      change();
    }
    cv.notify_all();
  }

  template <class Pred>
  bool waitFor(std::chrono::nanoseconds limit, Pred ready) const {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, ready);
  }

  // Copies the channel pointer under the lock, so the send that follows runs without holding mu.
  std::shared_ptr<webrtcbinChannel> channel(const std::string& label) const {
    std::lock_guard lock(mu);
    auto it = channels.find(label);
    return it == channels.end() ? nullptr : it->second;
  }

  // The callbacks capture label by value; byLabel[label] creates the record on its first event.
  void adopt(std::shared_ptr<webrtcbinChannel> ch) {
    std::string label = ch->label();
    ch->onOpen([this, label] { record([&] { byLabel[label].open = true; }); });
    ch->onMessage([this, label](std::string_view data, bool binary) {
      record([&] {
        received& r = byLabel[label];
        if (!binary) {
          r.texts.emplace_back(data);
          return;
        }
        ++r.binaryCount;
        r.binaryBytes += data.size();
        // Each kept message is copied into its own std::string, since data is only a view.
        if (o.keepBinary) r.binaries.emplace_back(data);
      });
    });
    // Registered after the callbacks are set; until then sendText and sendBinary find no channel
    // for the label and return false.
    record([&] { channels[label] = ch; });
  }
};

result<std::unique_ptr<testViewer>> testViewer::create(const testViewerOptions& o) {
  rtc::detail::sessionSettings settings;
  settings.hosts = rtc::hostAddresses::loopbackOnly;
  settings.silentClose = o.vanishes;
  auto session = webrtcbinSession::start(settings);
  if (!session) return session.err();
  auto p = std::make_unique<impl>();
  p->o = o;
  p->session = std::move(*session);
  // The callbacks capture the plain impl pointer; its address stays the same when p moves into the
  // testViewer.
  impl* raw = p.get();
  p->session->onRemoteChannel(
      [raw](std::shared_ptr<webrtcbinChannel> ch) { raw->adopt(std::move(ch)); });
  p->session->onStateChange([raw](rtc::peerState st) { raw->record([&] { raw->state = st; }); });
  return std::unique_ptr<testViewer>(new testViewer(std::move(p)));
}

testViewer::testViewer(std::unique_ptr<impl> p) : p_(std::move(p)) {}

// Closes the session before impl and its maps are destroyed.
testViewer::~testViewer() { close(); }

// Set remote, create answer, set local, in that order. The description is read only after
// gathering ends, so it carries the candidates.
result<std::string> testViewer::answer(const std::string& offerSdp) {
  if (auto ok = p_->session->setRemoteDescription(sdpKind::offer, offerSdp); !ok) return ok.err();
  auto answer = p_->session->createAnswer();
  if (!answer) return answer.err();
  if (auto ok = p_->session->setLocalDescription(sdpKind::answer, *answer); !ok) return ok.err();
  // Gathering that does not finish within gatherLimit fails the answer, even though both
  // descriptions are set.
  if (!p_->session->waitGatheringComplete(p_->o.gatherLimit))
    return fail("the viewer's ICE gathering did not complete");
  return p_->session->localDescription();
}

// True once the label's open event has arrived; false if limit passes first.
bool testViewer::waitOpen(const std::string& label, std::chrono::nanoseconds limit) {
  return p_->waitFor(limit, [&] {
    auto it = p_->byLabel.find(label);
    return it != p_->byLabel.end() && it->second.open;
  });
}

bool testViewer::sendText(const std::string& label, std::string_view text) {
  auto ch = p_->channel(label);
  return ch && ch->sendText(text);
}

bool testViewer::sendBinary(const std::string& label, std::span<const std::uint8_t> data) {
  auto ch = p_->channel(label);
  return ch && ch->sendBinary(data);
}

// Returns a copy, so the caller can read it without the lock.
std::vector<std::string> testViewer::texts(const std::string& label) const {
  std::lock_guard lock(p_->mu);
  auto it = p_->byLabel.find(label);
  return it == p_->byLabel.end() ? std::vector<std::string>{} : it->second.texts;
}

std::vector<std::string> testViewer::binaries(const std::string& label) const {
  std::lock_guard lock(p_->mu);
  auto it = p_->byLabel.find(label);
  return it == p_->byLabel.end() ? std::vector<std::string>{} : it->second.binaries;
}

// An unknown label reads as 0, the same as a label with no binary messages yet.
std::uint64_t testViewer::binaryCount(const std::string& label) const {
  std::lock_guard lock(p_->mu);
  auto it = p_->byLabel.find(label);
  return it == p_->byLabel.end() ? 0 : it->second.binaryCount;
}

std::uint64_t testViewer::binaryBytes(const std::string& label) const {
  std::lock_guard lock(p_->mu);
  auto it = p_->byLabel.find(label);
  return it == p_->byLabel.end() ? 0 : it->second.binaryBytes;
}

// The totals are cumulative; even for n of 0 the label must already have a record, which means
// some event has arrived on it.
bool testViewer::waitTexts(const std::string& label, std::size_t n,
                           std::chrono::nanoseconds limit) const {
  return p_->waitFor(limit, [&] {
    auto it = p_->byLabel.find(label);
    return it != p_->byLabel.end() && it->second.texts.size() >= n;
  });
}

bool testViewer::waitBinaryBytes(const std::string& label, std::uint64_t n,
                                 std::chrono::nanoseconds limit) const {
  return p_->waitFor(limit, [&] {
    auto it = p_->byLabel.find(label);
    return it != p_->byLabel.end() && it->second.binaryBytes >= n;
  });
}

bool testViewer::waitBinaries(const std::string& label, std::uint64_t n,
                              std::chrono::nanoseconds limit) const {
  return p_->waitFor(limit, [&] {
    auto it = p_->byLabel.find(label);
    return it != p_->byLabel.end() && it->second.binaryCount >= n;
  });
}

rtc::peerState testViewer::state() const {
  std::lock_guard lock(p_->mu);
  return p_->state;
}

// Also called by the destructor; with vanishes set the session was started with silentClose.
void testViewer::close() { p_->session->close(); }

}  // namespace tolvane::testing
