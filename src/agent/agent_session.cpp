// The life of one session: peer connection and offer, the viewer's answer and
// the safety code, streaming and input, the time limit, and an orderly end.
#include "agent/agent.h"
#include "agent/dialog_text.h"
#include "core/levels.h"
#include "core/messages.h"
#include "core/safety_code.h"
#include "core/wire_json.h"
#include "input/level_message.h"
#include "screen/stream_screen.h"

namespace tolvane {
namespace {

constexpr std::size_t maxInputMessage = 4096;

}  // namespace

void agent::startSession(const std::string& id, const std::string& who, const std::string& ip,
                         const std::string& level, const std::vector<iceServer>& servers) {
  auto created = env.peers.create(servers);
  if (!created) {
    reject(id, reasonCouldNotStart);
    return;
  }
  std::unique_ptr<rtc::peerConnection> pc = std::move(*created);
  auto input = pc->createDataChannel("input");
  auto screen = input ? pc->createDataChannel("screen") : input;
  if (!input || !screen) {
    // Nothing has been accepted yet, so this is still a refusal.
    pc->close();
    reject(id, reasonCouldNotStart);
    return;
  }

  auto s = std::make_shared<session>();
  s->id = id;
  s->who = who;
  s->ip = ip;
  s->level = level;
  s->pc = std::move(pc);
  s->inputDC = std::move(*input);
  s->screenDC = std::move(*screen);
  s->ctrl = newController(p, env.clocks.unixSeconds);
  s->start = now();
  {
    std::lock_guard lock(mu);
    sess = s;
  }
  wireCallbacks(s);

  send(connectAccepted(id));

  // The timer watches the session from here on: without it no time limit
  // would hold, so a session that cannot have one does not go on.
  if (!tasks.spawn("session timer", [this, s] { sessionTimer(s); })) {
    endSession(s, reasonCouldNotCreateOffer, true);
    return;
  }

  auto offer = s->pc->createOffer();
  if (!offer || !s->pc->setLocalDescription(*offer)) {
    endSession(s, reasonCouldNotCreateOffer, true);
    return;
  }
  s->pc->waitGatheringComplete(env.timings.iceWait);
  const std::string sdp = s->pc->localDescription();
  if (sdp.empty()) {
    // Nothing a viewer could answer; after an end the stack gives this too,
    // and then the end has already happened.
    endSession(s, reasonCouldNotCreateOffer, true);
    return;
  }
  // The session may have ended while the candidates were gathered; its
  // viewer must not get an offer after its "end".
  if (!sendUnlessEnded(*s, offerMessage(id, sdp, level))) return;
  events.logEvent("Session approved for '%s' (%s) at %s - waiting for safety code check",
                  who.c_str(), ip.c_str(), std::string(LevelLabels(level)).c_str());
}

void agent::wireCallbacks(const std::shared_ptr<session>& s) {
  std::weak_ptr<session> weak = s;
  s->inputDC->onOpen([this, weak] {
    if (auto s = weak.lock()) sendLevel(*s);
  });
  s->inputDC->onMessage([weak](std::string_view data, bool binary) {
    auto s = weak.lock();
    if (!s || !s->verified || binary || data.size() > maxInputMessage) return;
    if (auto m = decodeInputMessage(data)) s->ctrl->handle(*m);
  });
  s->pc->onStateChange([this, weak](rtc::peerState state) {
    if (state != rtc::peerState::failed && state != rtc::peerState::closed) return;
    auto s = weak.lock();
    if (!s) return;
    // The end closes the peer connection, which a callback must not do; when
    // no task can be had, the session timer ends it at its next look.
    s->connectionLost = true;
    (void)tasks.spawn("connection lost", [this, s] { endSession(s, reasonConnectionLost, true); });
  });
}

void agent::onAnswer(const std::shared_ptr<session>& s, const std::string& sdp) {
  if (!s->pc->setRemoteAnswer(sdp)) {
    endSession(s, reasonBadAnswer, true);
    return;
  }
  // The viewer derives the same code from the same two descriptions.
  const std::string code = SafetyCode(s->pc->localDescription(), sdp);
  if (code.empty()) {
    endSession(s, reasonNoFingerprint, true);
    return;
  }
  env.out.print("\n  SAFETY CODE:  " + code + "\n");

  {
    std::lock_guard lock(mu);
    ++prompting;
  }
  const bool confirmed =
      p.ask(std::string(safetyCodeTitle), safetyCodeText(code), env.timings.safetyTimeout);
  std::shared_ptr<session> still;
  {
    std::lock_guard lock(mu);
    --prompting;
    still = sess;
  }
  if (still != s) return;  // it ended while the question was open

  if (!confirmed) {
    events.logEvent("WARNING: safety code NOT confirmed for '%s' (%s) - possible interception",
                    s->who.c_str(), s->ip.c_str());
    endSession(s, reasonNotConfirmed, true);
    return;
  }
  confirm(s);
}

void agent::confirm(const std::shared_ptr<session>& s) {
  {
    std::lock_guard lock(s->mu);
    if (s->ended) return;
    s->ctrl->setLevel(s->level);
    s->verified = true;
    s->confirming = true;
  }
  sendLevel(*s);
  events.logEvent("SESSION STARTED - '%s' (%s) - access: %s - safety code confirmed",
                  s->who.c_str(), s->ip.c_str(), std::string(LevelLabels(s->level)).c_str());
  env.out.print(
      "  >>> This computer is being viewed/controlled. Type e and press Enter to disconnect. <<<");
  const bool streaming = tasks.spawn("screen", [this, s] { streamScreen(s); });
  {
    std::lock_guard lock(s->mu);
    s->confirming = false;
  }
  s->confirmed.notify_all();
  // A session that cannot show the screen has lost its connection to the viewer.
  if (!streaming) endSession(s, reasonConnectionLost, true);
}

void agent::sendLevel(session& s) {
  std::unique_lock lock(s.mu);
  s.levelStale = true;
  if (s.levelSending) return;  // the sender at work sends once more
  s.levelSending = true;
  while (s.levelStale) {
    s.levelStale = false;
    const std::string message = levelMessage(s.level, s.verified);
    lock.unlock();
    if (s.inputDC->isOpen()) (void)s.inputDC->sendText(message);
    lock.lock();
  }
  s.levelSending = false;
}

void agent::sessionTimer(const std::shared_ptr<session>& s) {
  // Minutes beyond what a signed 64-bit count of nanoseconds holds mean no limit.
  const auto maxMinutes = std::chrono::nanoseconds::max().count() / env.timings.minute.count();
  const bool unlimited = cfg.MaxSessionMinutes > maxMinutes;
  const auto limit = env.timings.minute * (unlimited ? 0 : cfg.MaxSessionMinutes);
  while (!s->stop.waitFor(env.timings.timerTick)) {
    if (s->connectionLost) {
      endSession(s, reasonConnectionLost, true);
      return;
    }
    if (!unlimited && now() - s->start > limit) {
      endSession(s, reasonMaxTime, true);
      return;
    }
  }
}

void agent::streamScreen(const std::shared_ptr<session>& s) {
  streamerSettings settings;
  settings.fps = cfg.FPS;
  settings.maxW = cfg.MaxWidth;
  settings.quality = cfg.JPEGQuality;
  tolvane::streamScreen(p, settings, *s->screenDC, s->stop);
}

void agent::endSession(const std::shared_ptr<session>& s, std::string_view reason, bool notify) {
  std::call_once(s->once, [&] {
    {
      // From here on no confirmation begins; one under way is let finish, so
      // its start is announced before this end.
      std::unique_lock lock(s->mu);
      s->ended = true;
      s->verified = false;
      s->confirmed.wait(lock, [&] { return !s->confirming; });
    }
    {
      std::lock_guard lock(mu);
      if (sess == s) sess.reset();
      pin = env.newPin();
    }
    s->ctrl->disable();
    s->ctrl->releaseAll();
    s->stop.fire();
    s->pc->close();
    if (notify) send(endMessage(s->id, reason));
    const std::chrono::duration<double, std::ratio<60>> minutes = now() - s->start;
    events.logEvent("SESSION ENDED - '%s' - %s - %.1f min - blocked inputs: %d", s->who.c_str(),
                    std::string(reason).c_str(), minutes.count(),
                    static_cast<int>(s->ctrl->blockedCount()));
    banner();
  });
}

}  // namespace tolvane
