/*
 * Puts a webrtcbinSession behind the peerConnection interface and makes such sessions from a
 * factory. The factory converts the ICE servers with toWebrtcbinIce, logs each skipped stuns URL,
 * copies its options into the session settings and starts the session. The peer passes each call
 * straight through, except that it checks a remote answer against the current local offer first.
 * Destroying the peer closes its session.
 */
#include "rtc/webrtcbin_peer.h"

#include <cstdio>

#include "rtc/answer_check.h"
#include "rtc/ice_urls.h"
#include "rtc/webrtcbin_session.h"

namespace tolvane::rtc {
namespace {

using detail::sdpKind;
using detail::webrtcbinSession;

class webrtcbinPeer final : public peerConnection {
 public:
  explicit webrtcbinPeer(std::unique_ptr<webrtcbinSession> s) : s_(std::move(s)) {}
  // Closing runs at most once, so an earlier close() makes this call do nothing.
  ~webrtcbinPeer() override { s_->close(); }

  result<std::shared_ptr<dataChannel>> createDataChannel(const std::string& label) override {
    auto ch = s_->createDataChannel(label);
    if (!ch) return ch.err();
    // The concrete channel pointer converts to the interface type without a copy of the channel.
    return std::shared_ptr<dataChannel>(std::move(*ch));
  }

  void onStateChange(std::function<void(peerState)> cb) override {
    s_->onStateChange(std::move(cb));
  }

  result<std::string> createOffer() override { return s_->createOffer(); }

  status setLocalDescription(const std::string& sdp) override {
    return s_->setLocalDescription(sdpKind::offer, sdp);
  }

  bool waitGatheringComplete(std::chrono::nanoseconds limit) override {
    return s_->waitGatheringComplete(limit);
  }

  std::string localDescription() override { return s_->localDescription(); }

  status setRemoteAnswer(const std::string& sdp) override {
    // The offer is read back from webrtcbin itself, so an answer given before
    // setLocalDescription() is refused here. After close(), localDescription() returns "", which
    // gives the same error.
    std::string offer = s_->localDescription();
    if (offer.empty()) return fail("no local description is set");
    // webrtcbin aborts on some answers that do not fit the offer: it never sees those.
    if (auto ok = checkAnswer(offer, sdp); !ok) return ok.err();
    return s_->setRemoteDescription(sdpKind::answer, sdp);
  }

  void close() override { s_->close(); }

 private:
  std::unique_ptr<webrtcbinSession> s_;
};

class webrtcbinFactory final : public peerFactory {
 public:
  explicit webrtcbinFactory(const webrtcbinOptions& o) : o_(o) {}

  result<std::unique_ptr<peerConnection>> create(const std::vector<iceServer>& servers) override {
    auto ice = toWebrtcbinIce(servers);
    if (!ice) return ice.err();
    // Skipped URLs are not errors: the remaining servers still serve the session.
    for (const auto& url : ice->skipped) {
      std::fprintf(stderr, "Tolvane: ICE server skipped, STUN over TLS is not supported: %s\n",
                   url.c_str());
    }
    detail::sessionSettings settings;
    // Only these fields come from the options. Every other sessionSettings field keeps the value a
    // default-made sessionSettings holds.
    settings.hosts = o_.hosts;
    settings.keepaliveConncheck = o_.keepaliveConncheck;
    settings.replyLimit = o_.replyLimit;
    settings.ice = std::move(*ice);
    auto session = webrtcbinSession::start(settings);
    if (!session) return session.err();
    return std::unique_ptr<peerConnection>(std::make_unique<webrtcbinPeer>(std::move(*session)));
  }

 private:
  webrtcbinOptions o_;
};

}  // namespace

std::unique_ptr<peerFactory> newWebrtcbinFactory(const webrtcbinOptions& o) {
  return std::make_unique<webrtcbinFactory>(o);
}

}  // namespace tolvane::rtc
