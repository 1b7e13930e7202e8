// Connection requests: busy and block checks, the PIN, the person's consent,
// and the defences against guessing the PIN.
#include "agent/agent.h"
#include "agent/dialog_text.h"
#include "agent/pin_check.h"
#include "core/clean_name.h"
#include "core/levels.h"
#include "core/messages.h"
#include "core/wire_json.h"

namespace tolvane {
namespace {

// Counted per address in ipFails; once five failures sit within the window, the next request from
// that address is refused as blocked.
constexpr std::size_t blockAfter = 5;  // failures within the window that block an address
// allFails counts across every address and returns to zero when the PIN changes, so each twentieth
// wrong PIN replaces it.
constexpr int newPinAfter = 20;        // wrong PINs from anywhere that force a new PIN

// Lets go of the prompt on every way out of a consented request.
class promptingGuard {
 public:
  // Its destructor runs on every way out, including the early returns and an exception from ask or
  // startSession, so prompting always drops again.
  explicit promptingGuard(std::function<void()> clear) : clear_(std::move(clear)) {}
  ~promptingGuard() { clear_(); }
  promptingGuard(const promptingGuard&) = delete;
  promptingGuard& operator=(const promptingGuard&) = delete;

 private:
  std::function<void()> clear_;
};

}  // namespace

void agent::reject(const std::string& sessionId, std::string_view reason) {
  send(connectRefused(sessionId, reason));
}

void agent::clearPrompting() {
  std::lock_guard lock(mu);
  --prompting;
}

bool agent::ipBlocked(const std::string& address) {
  auto& fails = ipFails[address];
  const auto t = now();
  // Failures blockWindow old or older are dropped, so a block lifts by itself as they age; an
  // emptied entry is erased so ipFails does not keep every address seen.
  std::erase_if(fails, [&](auto when) { return t - when >= env.timings.blockWindow; });
  const bool blocked = fails.size() >= blockAfter;
  if (fails.empty()) ipFails.erase(address);  // no history left to keep
  return blocked;
}

void agent::onConnectRequest(const nlohmann::json& m) {
  const std::string id = str(m, "sessionId");
  std::string who = CleanName(str(m, "viewerName"), 40);
  const std::string ip = CleanName(str(m, "viewerIp"), 60);
  if (who.empty()) who = "(no name given)";

  bool pinChanged = false;
  {
    std::unique_lock lock(mu);
    if (sess || prompting > 0) {
      lock.unlock();
      reject(id, reasonBusy);
      return;
    }
    if (ipBlocked(ip)) {
      lock.unlock();
      reject(id, reasonBlocked);
      return;
    }
    if (!pinMatches(str(m, "pin"), pin)) {
      ipFails[ip].push_back(now());
      if (++allFails >= newPinAfter) {
        allFails = 0;
        pin = env.newPin();
        pinChanged = true;
      }
      // mu is released first because banner takes mu itself, and logging and sending should not
      // hold it.
      lock.unlock();
      events.logEvent("Wrong PIN from '%s' (%s)", who.c_str(), ip.c_str());
      if (pinChanged) {
        events.logEvent("Many wrong PINs - PIN changed for safety.");
        banner();
      }
      reject(id, reasonWrongPin);
      return;
    }
    ++prompting;
  }
  promptingGuard guard([this] { clearPrompting(); });

  std::string requested = str(m, "level");
  // An unknown level is taken as a request for view; MinLevel then caps it at the configured
  // maximum.
  if (LevelIndex(requested) < 0) requested = "view";
  const std::string granted = MinLevel(requested, cfg.MaxLevel);

  events.logEvent("Connection request from '%s' (%s) asking for %s", who.c_str(), ip.c_str(),
                  std::string(LevelLabels(requested)).c_str());

  std::string level;
  if (p.ask(std::string(consentTitle), consentText(who, ip, requested, granted),
            env.timings.consentTimeout)) {
    level = granted;
  } else if (granted != "view" && p.ask(std::string(viewOnlyTitle), std::string(viewOnlyText),
                                        env.timings.consentTimeout)) {
    level = "view";
  }
  if (level.empty()) {
    events.logEvent("Denied request from '%s' (%s)", who.c_str(), ip.c_str());
    reject(id, reasonDeclined);
    return;
  }

  startSession(id, who, ip, level, parseIceServers(m));
}

}  // namespace tolvane
