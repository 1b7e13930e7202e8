/*
 * Drives the relay's protocol. TCP admission counts come first, then one record per connection in
 * conns_, created by opened() and erased only by closed(). An agent must register a device ID and
 * host key before anything else. A viewer's connect request is checked, rate-limited and sent
 * through the router, and the router's receiver feeds fromRouter(). Each connection's deadlines
 * (registration, idle, offer, ping) fold into one wake time, queued in a min-heap that tick()
 * drains. drop() only marks a record closing; routes, counters and sessions are undone in
 * closed().
 */
#include "relay/relay_core.h"

#include <algorithm>
#include <vector>

#include "core/messages.h"
#include "core/wire_json.h"
#include "relay/log_line.h"
#include "relay/relay_messages.h"
#include "relay/turn_credentials.h"

namespace tolvane::relay {
namespace {

using nlohmann::json;

// WebSocket close status codes: normal closure, going away, policy violation and service restart.
constexpr std::uint16_t closeNormal = 1000, closeGoingAway = 1001, closePolicy = 1008,
                        closeRestart = 1012;
// Caps the reason text an agent gives before it is passed on to a viewer.
constexpr std::size_t maxReasonBytes = 500;

// The member key of m when it is a string, else "".
std::string text(const json& m, const char* key) { return tolvane::str(m, key); }

// Truncates to at most n bytes; shorter strings pass through unchanged.
std::string cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

relayCore::relayCore(const relaySettings& settings, relayEnv env)
    : s_(settings),
      env_(std::move(env)),
      requestLimits_(s_.limits.requests),
      unknownLimits_(s_.limits.unknownDevices) {
  // Everything the router delivers to a connection of this relay re-enters through fromRouter().
  // The lambda holds this, so the core must outlive any use of the receiver.
  env_.routes.setReceiver([this](connId to, const json& m) { fromRouter(to, m); });
}

bool relayCore::admitTcp(const std::string& address) {
  // The total cap is checked first, so a full server counts connections-total even for an address
  // with no connections yet.
  if (tcpTotal_ >= s_.limits.connectionsTotal) {
    reject("connections-total");
    return false;
  }
  auto& n = tcpPerAddress_[address];
  if (n >= s_.limits.connectionsPerAddress) {
    reject("connections-per-address");
    return false;
  }
  // Counts rise only once both caps pass, so a refused connection holds nothing. Each true result
  // must be paired with exactly one releaseTcp().
  ++n, ++tcpTotal_;
  return true;
}

void relayCore::releaseTcp(const std::string& address) {
  auto it = tcpPerAddress_.find(address);
  // An address with no entry is ignored, so a stray release does not lower tcpTotal_.
  if (it == tcpPerAddress_.end()) return;
  --tcpTotal_;
  // The entry is erased at zero, so the map holds only addresses with live connections.
  if (--it->second == 0) tcpPerAddress_.erase(it);
}

void relayCore::opened(connId c, peerKind kind, const std::string& address, clock::time_point now) {
  // now_ is kept for handlers such as fromRouter() and deviceRefused() that get no time argument.
  now_ = now;
  auto& k = conns_[c];
  k.id = c;
  k.kind = kind;
  k.address = address;
  // Both kinds start with a ping one interval out. An agent also gets a registration deadline and
  // is not routable until it registers.
  k.nextPing = now + s_.timings.pingInterval;
  if (kind == peerKind::agent) {
    k.registerDeadline = now + s_.timings.registerTimeout;
    schedule(k);
    return;
  }
  // A viewer is counted and given a router address at once, before its first message.
  ++metrics_.viewersConnected;
  k.routeAddress = env_.routes.attachViewer(c);
  k.idleDeadline = now + s_.timings.viewerIdle;
  schedule(k);
  // The per-address cap is checked after counting and attaching, so a refused viewer is undone by
  // the normal closed() path. Example: with viewersPerAddress 2, a third viewer from one address
  // raises the count to 3 and is dropped; its closed() brings it back to 2.
  if (++viewersPerAddress_[address] > s_.limits.viewersPerAddress) {
    reject("connections-per-address");
    sendError(c, errTooManyConnections);
    drop(c, k, closePolicy, "too many connections");
  }
}

void relayCore::message(connId c, std::string_view text, clock::time_point now) {
  now_ = now;
  auto it = conns_.find(c);
  // Nothing is processed after drop(). Any message resets the missed-pong count.
  if (it == conns_.end() || it->second.closing) return;
  it->second.missed = 0;
  if (it->second.kind == peerKind::agent)
    agentMessage(c, it->second, text);
  else
    viewerMessage(c, it->second, text, now);
}

void relayCore::heard(connId c) {
  if (auto it = conns_.find(c); it != conns_.end()) it->second.missed = 0;
}

void relayCore::oversize(connId c) {
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  // Only counts and logs; the connection is not dropped here.
  reject("message-size");
  log(logLine("message-too-big", {{"conn", std::to_string(c)}, {"addr", it->second.address}}));
}

// ---- agents ----

void relayCore::agentMessage(connId c, connection& k, std::string_view raw) {
  // With exceptions off, bad JSON parses to a discarded value, which the is_object() checks then
  // reject.
  const json m = json::parse(raw, nullptr, false);
  // Until a device ID is set, every message is taken as the registration, and a bad one drops the
  // agent.
  if (k.deviceId.empty()) return registerAgent(c, k, m);
  if (!m.is_object()) return;
  const std::string type = text(m, "type"), sid = text(m, "sessionId");
  auto s = k.sessions.find(sid);
  if (s == k.sessions.end()) return;  // not a session this agent was sent
  // A connect-response is honoured once per session. An acceptance keeps the session; a refusal
  // erases it.
  if (type == "connect-response" && !s->second.responded) {
    s->second.responded = true;
    s->second.accepted = isTrue(m, "accepted");
    json out{{"v", viewerProtocolVersion},
             {"type", "connect-response"},
             {"sessionId", sid},
             {"accepted", s->second.accepted}};
    if (!s->second.accepted) out["reason"] = cut(text(m, "reason"), maxReasonBytes);
    // Copied because the erase below invalidates s.
    const std::string viewer = s->second.viewer;
    if (!s->second.accepted) k.sessions.erase(s);
    env_.routes.toViewer(viewer, out);
  } else if (type == "offer" && s->second.accepted && !s->second.offered) {
    // An offer is passed on only after acceptance and only once. The relay rebuilds it with just
    // sdp and level, so other fields from the agent are not forwarded.
    s->second.offered = true;
    env_.routes.toViewer(s->second.viewer, {{"v", viewerProtocolVersion},
                                            {"type", "offer"},
                                            {"sessionId", sid},
                                            {"sdp", text(m, "sdp")},
                                            {"level", text(m, "level")}});
  } else if (type == "end") {
    // An end needs no earlier state: the session is erased and the viewer is told the agent ended
    // it, with the reason capped.
    const std::string viewer = s->second.viewer;
    k.sessions.erase(s);
    env_.routes.toViewer(viewer,
                         endToViewer(sid, endAgentEnded, cut(text(m, "reason"), maxReasonBytes)));
  }
}

void relayCore::registerAgent(connId c, connection& k, const json& m) {
  const std::string id = text(m, "deviceId"), key = text(m, "hostKey");
  // Any bad field drops the connection, so the agent gets one try at registering.
  if (text(m, "type") != "register" || !isDeviceId(id) || !isHostKey(key)) {
    ++metrics_.registrations["malformed"];
    toAgent(c, json{{"type", "error"}, {"message", textBadRegister}});
    log(logLine("register-refused",
                {{"conn", std::to_string(c)}, {"addr", k.address}, {"why", "malformed"}}));
    return drop(c, k, closePolicy, "bad registration");
  }
  // The host key is lowercased before hashing, so keys that differ only in case give the same
  // stored hash.
  std::string lower = key;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const keyCheck check = env_.keys.bindOrCheck(id, sha256Hex(lower));
  // Any result other than mismatch or failed admits the agent; bound is counted as a first
  // registration.
  if (check == keyCheck::mismatch || check == keyCheck::failed) {
    const bool mismatch = check == keyCheck::mismatch;
    ++metrics_.registrations[mismatch ? "key-mismatch" : "store-failed"];
    json err{{"type", "error"}, {"message", mismatch ? textKeyMismatch : textStoreFailed}};
    // Only a key mismatch is marked fatal; a store failure is not.
    if (mismatch) err["fatal"] = true;
    toAgent(c, err);
    log(logLine("register-refused", {{"conn", std::to_string(c)},
                                     {"addr", k.address},
                                     {"device", id},
                                     {"why", mismatch ? "key-mismatch" : "store-failed"}}));
    return drop(c, k, closePolicy, mismatch ? "device ID taken" : "store failed");
  }
  ++metrics_.registrations[check == keyCheck::bound ? "new" : "known"];
  k.deviceId = id;
  // closed() lowers agentsOnline only for a connection whose deviceId is set, which matches this
  // increment.
  ++metrics_.agentsOnline;
  // When attachDevice returns the connection it displaced, the newer agent wins. The older one is
  // dropped unless it is already gone or closing, and its own closed() later ends its sessions.
  if (auto old = env_.routes.attachDevice(id, c)) {
    if (auto o = conns_.find(*old); o != conns_.end() && !o->second.closing) {
      log(logLine("agent-replaced", {{"conn", std::to_string(*old)}, {"device", id}}));
      drop(*old, o->second, closeNormal, "replaced by a newer connection");
    }
  }
  toAgent(c, json{{"type", "registered"}});
  log(logLine("agent-registered", {{"conn", std::to_string(c)},
                                   {"addr", k.address},
                                   {"device", id},
                                   {"first", check == keyCheck::bound ? "yes" : "no"}}));
}

void relayCore::toAgent(connId c, const json& m) {
  std::string wire = signallingText(m);
  // A message over the agent size limit is logged and not sent at all, not truncated, and its
  // bytes are not counted.
  if (wire.size() > s_.limits.agentMessage) {
    log(logLine("dropped-oversize",
                {{"conn", std::to_string(c)}, {"bytes", std::to_string(wire.size())}}));
    return;
  }
  metrics_.bytesToAgents += wire.size();
  env_.out.send(c, std::move(wire));
}

// ---- viewers ----

void relayCore::viewerMessage(connId c, connection& k, std::string_view raw,
                              clock::time_point now) {
  // A viewer message must be an object with a string type and a v member, and v must equal
  // viewerProtocolVersion exactly.
  const json m = json::parse(raw, nullptr, false);
  if (!m.is_object() || !m.contains("type") || !m["type"].is_string() || !m.contains("v"))
    return sendError(c, errBadMessage);
  if (m["v"] != viewerProtocolVersion) return sendError(c, errVersion);
  const std::string type = text(m, "type"), sid = text(m, "sessionId");
  if (type == "connect") return viewerConnect(c, k, m, now);
  // Only connect, answer and end are accepted. Answer and end must name the viewer's one current
  // session.
  if (type != "answer" && type != "end") return sendError(c, errBadMessage);
  if (!k.session || k.session->id != sid || sid.empty())
    return sendError(c, errUnknownSession, {}, sid);
  if (type == "answer") {
    // An answer is passed on only after the agent's offer reached this viewer, and only once.
    if (!k.session->offered || k.session->answered)
      return sendError(c, errUnknownSession, "This session has no offer waiting for an answer.",
                       sid);
    k.session->answered = true;
    env_.routes.toDevice(k.session->deviceId,
                         {{"type", "answer"}, {"sessionId", sid}, {"sdp", text(m, "sdp")}});
    return;
  }
  // A viewer's end: the agent is told, the viewer gets an acknowledgement, then the session is
  // freed and the idle timer restarts.
  env_.routes.toDevice(k.session->deviceId, {{"type", "end"}, {"sessionId", sid}});
  toViewer(c, endToViewer(sid, endViewerEnded, {}));
  endViewerSession(k, now);
}

void relayCore::viewerConnect(connId c, connection& k, const json& m, clock::time_point now) {
  // Every refusal counts one request outcome and sends an error; the connection stays open.
  auto refuse = [&](const struct viewerError& e, const char* outcome,
                    std::string_view detail = {}) {
    ++metrics_.requests[outcome];
    sendError(c, e, detail);
  };
  // A viewer connection holds at most one session at a time.
  if (k.session) return refuse(errBusy, "busy");
  // A request token is spent before any field is checked, so malformed requests also use up the
  // rate.
  if (!requestLimits_.take(k.address, now)) {
    reject("request-rate");
    return refuse(errRateLimited, "rate-limited");
  }
  const std::string id = text(m, "deviceId"), pin = text(m, "pin"), name = text(m, "name"),
                    level = text(m, "level");
  const viewerError bad{"bad-request", ""};
  if (!isDeviceId(id)) return refuse(bad, "bad", "The device ID must be nine digits.");
  if (!isPin(pin)) return refuse(bad, "bad", "The PIN must be six digits.");
  // The name must be present and a string, within the length cap; an empty name passes.
  if (!m.contains("name") || !m["name"].is_string() || name.size() > s_.limits.viewerName)
    return refuse(bad, "bad", "Give your name (at most 400 bytes).");
  if (!isLevel(level))
    return refuse(bad, "bad", "The level must be view, limited, standard or full.");
  // Refused before the look-up, so that a prober learns nothing more.
  if (!unknownLimits_.hasToken(k.address, now)) {
    reject("unknown-device-rate");
    return refuse(errRateLimited, "rate-limited");
  }

  // sessionsOpen counts only forwarded sessions, so this caps concurrent sessions across the whole
  // server.
  if (static_cast<std::size_t>(metrics_.sessionsOpen) >= s_.limits.sessionsTotal) {
    reject("sessions-total");
    return refuse(errServerBusy, "server-busy");
  }

  const std::string sid = env_.newSessionId();
  // The time given is 0 when unixNow is not set.
  const json ice = iceServersFor(s_.ice, sid, env_.unixNow ? env_.unixNow() : 0);
  // The session is stored and scheduled before the request goes out. toDevice can call back into
  // fromRouter() before it returns, and deviceRefused() then clears k.session.
  k.session =
      viewerSession{.id = sid, .deviceId = id, .offerDeadline = now + s_.timings.offerTimeout};
  schedule(k);
  // from carries the viewer's router address so replies can be routed; fromRouter() strips it
  // before the agent sees the request.
  const json request{{"type", "connect-request"},
                     {"sessionId", sid},
                     {"viewerName", name},
                     {"viewerIp", k.address},
                     {"pin", pin},
                     {"level", level},
                     {"iceServers", ice},
                     {"from", k.routeAddress}};
  if (!env_.routes.toDevice(id, request)) {
    // The unknown-device token is only checked earlier and spent here, so only requests that
    // cannot be delivered drain it.
    unknownLimits_.take(k.address, now);
    k.session.reset();
    log(logLine("request-offline",
                {{"conn", std::to_string(c)}, {"addr", k.address}, {"device", id}}));
    return refuse(errOffline, "offline", {});
  }
  // Refused at once by the agent's side (too many requests waiting there):
  // the viewer has had its error instead of a session.
  if (!k.session || k.session->id != sid) return;
  // The agent's reply can only come as a later event, so the viewer learns
  // its session ID first.
  k.session->announced = true;
  toViewer(
      c,
      {{"v", viewerProtocolVersion}, {"type", "session"}, {"sessionId", sid}, {"iceServers", ice}});
  // Counted only after the viewer has its session ID; endViewerSession() later lowers
  // sessionsOpen.
  ++metrics_.requests["forwarded"];
  ++metrics_.sessionsOpen;
  log(logLine("request", {{"conn", std::to_string(c)},
                          {"addr", k.address},
                          {"device", id},
                          {"session", sid},
                          {"level", level}}));
}

void relayCore::endViewerSession(connection& k, clock::time_point now) {
  // With no session this does nothing, so sessionsOpen is never lowered twice for one session.
  if (!k.session) return;
  k.session.reset();
  --metrics_.sessionsOpen;
  k.idleDeadline = now + s_.timings.viewerIdle;
  schedule(k);
}

void relayCore::deviceRefused(connId c, connection& k, std::string_view code) {
  // Only device-busy refusals are acted on; any other code leaves the session as it is.
  if (code != errDeviceBusy.code) return;
  ++metrics_.requests["device-busy"];
  // An announced session was already counted in sessionsOpen and is ended normally. An unannounced
  // one was refused during toDevice(), before the count rose, so it is cleared without touching
  // sessionsOpen.
  if (k.session->announced) {
    const std::string sid = k.session->id;
    endViewerSession(k, now_);
    return sendError(c, errDeviceBusy, {}, sid);
  }
  k.session.reset();
  k.idleDeadline = now_ + s_.timings.viewerIdle;
  schedule(k);
  sendError(c, errDeviceBusy);
}

void relayCore::toViewer(connId c, const json& m) {
  // The replace handler substitutes invalid UTF-8 instead of throwing. Unlike toAgent(), there is
  // no size cap.
  std::string wire = m.dump(-1, ' ', false, json::error_handler_t::replace);
  metrics_.bytesToViewers += wire.size();
  env_.out.send(c, std::move(wire));
}

void relayCore::sendError(connId c, const struct viewerError& e, std::string_view detail,
                          std::string_view sid) {
  // errorMessage builds the wire error, with the detail and session ID when they are given.
  toViewer(c, errorMessage(e, detail, sid));
}

// ---- between the halves ----

void relayCore::fromRouter(connId to, const json& m) {
  auto it = conns_.find(to);
  // Messages for a connection that is gone or closing are dropped.
  if (it == conns_.end() || it->second.closing) return;
  connection& k = it->second;
  const std::string type = text(m, "type"), sid = text(m, "sessionId");
  if (k.kind == peerKind::agent) {
    if (type == "connect-request") {
      // With the per-device cap reached, a refused/device-busy message goes back through the
      // router to the viewer's address. The viewer's core handles it in deviceRefused().
      if (k.sessions.size() >= s_.limits.sessionsPerDevice) {
        reject("sessions-per-device");
        log(logLine("request-refused", {{"conn", std::to_string(to)},
                                        {"device", k.deviceId},
                                        {"session", sid},
                                        {"why", "sessions-per-device"}}));
        env_.routes.toViewer(text(m, "from"),
                             {{"type", "refused"}, {"sessionId", sid}, {"code", "device-busy"}});
        return;
      }
      // Records which viewer owns the session so the agent's replies can be routed to it.
      k.sessions[sid] = agentSession{.viewer = text(m, "from")};
      json request = m;
      request.erase("from");
      return toAgent(to, request);
    }
    auto s = k.sessions.find(sid);
    if (s == k.sessions.end()) return;
    // An answer reaches the agent only after the agent has made an offer.
    if (type == "answer" && s->second.offered) toAgent(to, m);
    // A viewer-side end erases the session and sends the agent a fresh end message built from the
    // session ID alone.
    if (type == "end") {
      k.sessions.erase(s);
      toAgent(to, {{"type", "end"}, {"sessionId", sid}});
    }
    return;
  }
  // The viewer half acts only on messages for its current session.
  if (!k.session || k.session->id != sid) return;
  if (type == "refused") return deviceRefused(to, k, text(m, "code"));
  if (type == "connect-response") {
    // accepted counts as false when it is absent.
    ++metrics_.requests[m.value("accepted", false) ? "accepted" : "refused"];
    toViewer(to, m);
    if (!m.value("accepted", false)) endViewerSession(k, now_);
  } else if (type == "offer") {
    // Marking offered allows an answer and lifts the offer deadline from schedule().
    k.session->offered = true;
    toViewer(to, m);
  } else if (type == "end") {
    toViewer(to, m);
    endViewerSession(k, now_);
  }
}

// ---- time ----

void relayCore::tick(clock::time_point now) {
  now_ = now;
  // Entries come out in time order. An entry is stale, and skipped, if its connection is gone or
  // closing or has a different wake. Example: a connection queued for 10s, then moved to 5s, has
  // two entries. The 5s one runs, and the 10s one later matches only if wake is again exactly 10s.
  while (!wakes_.empty() && wakes_.top().first <= now) {
    const auto [when, c] = wakes_.top();
    wakes_.pop();
    auto it = conns_.find(c);
    if (it == conns_.end() || it->second.closing || it->second.wake != when) continue;
    // wake is cleared before due(), so schedule() calls in and after due() push a fresh entry
    // instead of returning early.
    it->second.wake = {};
    due(c, it->second, now);
    // due() may have closed it or rescheduled it already.
    if (auto again = conns_.find(c); again != conns_.end() && !again->second.closing)
      schedule(again->second);
  }
  // The rate-limit tables are pruned at most once a minute, on the first tick after each minute
  // has passed.
  if (now - lastPrune_ >= std::chrono::minutes(1)) {
    requestLimits_.prune(now);
    unknownLimits_.prune(now);
    lastPrune_ = now;
  }
}

void relayCore::schedule(connection& k) {
  // next is the earliest of the ping time and the deadline for the current state: registration for
  // an unregistered agent, idle for a viewer with no session, offer for a session not yet offered.
  clock::time_point next = k.nextPing;
  if (k.kind == peerKind::agent && k.deviceId.empty()) next = std::min(next, k.registerDeadline);
  if (k.kind == peerKind::viewer && !k.session) next = std::min(next, k.idleDeadline);
  if (k.kind == peerKind::viewer && k.session && !k.session->offered)
    next = std::min(next, k.session->offerDeadline);
  // A later wake than the one queued needs no entry: the earlier one comes
  // first and schedules again.
  if (k.wake != clock::time_point{} && k.wake <= next) return;
  // Entries are never removed; when the wake moves earlier, a new entry is pushed and the old one
  // turns stale.
  k.wake = next;
  wakes_.emplace(next, k.id);
}

void relayCore::due(connId c, connection& k, clock::time_point now) {
  // The registration and idle time-outs drop the connection and stop here. The offer time-out only
  // ends the session and falls through to the ping check.
  if (k.kind == peerKind::agent && k.deviceId.empty() && now >= k.registerDeadline) {
    reject("register-timeout");
    toAgent(c, json{{"type", "error"}, {"message", textRegisterTimeout}});
    return drop(c, k, closePolicy, "no registration");
  }
  if (k.kind == peerKind::viewer && !k.session && now >= k.idleDeadline) {
    reject("idle");
    sendError(c, errIdle);
    return drop(c, k, closeNormal, "idle");
  }
  if (k.kind == peerKind::viewer && k.session && !k.session->offered &&
      now >= k.session->offerDeadline) {
    reject("offer-timeout");
    const std::string sid = k.session->id;
    env_.routes.toDevice(k.session->deviceId, {{"type", "end"}, {"sessionId", sid}});
    toViewer(c, endToViewer(sid, endOfferTimeout, {}));
    endViewerSession(k, now);
  }
  // Each ping raises missed, and any message or heard() resets it. Example: with missedPongs 2,
  // pings at t and t+i raise missed to 2, and at t+2i the connection is dropped.
  if (now >= k.nextPing) {
    if (k.missed >= s_.timings.missedPongs) {
      reject("ping");
      log(logLine("no-pong",
                  {{"conn", std::to_string(c)}, {"addr", k.address}, {"device", k.deviceId}}));
      return drop(c, k, closeGoingAway, "no pong");
    }
    ++k.missed;
    k.nextPing = now + s_.timings.pingInterval;
    env_.out.ping(c);
  }
}

// ---- ends ----

void relayCore::drop(connId c, connection& k, std::uint16_t code, std::string_view reason) {
  // Only the first call closes. The record stays in conns_ until closed(), so counters and routes
  // are undone in one place.
  if (k.closing) return;
  k.closing = true;
  env_.out.close(c, code, reason);
}

void relayCore::closed(connId c) {
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  // The record is moved out and erased first, so router calls below that re-enter fromRouter()
  // find no entry for c.
  connection k = std::move(it->second);
  conns_.erase(it);
  if (k.kind == peerKind::agent) {
    // An agent that never registered holds no route and no count.
    if (k.deviceId.empty()) return;
    --metrics_.agentsOnline;
    env_.routes.detachDevice(k.deviceId, c);
    // Each session the agent held ends for its viewer as agent-offline.
    for (const auto& [sid, s] : k.sessions)
      env_.routes.toViewer(s.viewer, endToViewer(sid, endAgentOffline, {}));
    log(logLine("agent-gone", {{"conn", std::to_string(c)}, {"device", k.deviceId}}));
    return;
  }
  --metrics_.viewersConnected;
  if (auto v = viewersPerAddress_.find(k.address);
      v != viewersPerAddress_.end() && --v->second == 0)
    viewersPerAddress_.erase(v);
  env_.routes.detachViewer(k.routeAddress);
  // An open session is ended toward the agent and uncounted.
  if (k.session) {
    env_.routes.toDevice(k.session->deviceId, {{"type", "end"}, {"sessionId", k.session->id}});
    --metrics_.sessionsOpen;
    log(logLine("viewer-gone", {{"conn", std::to_string(c)}, {"session", k.session->id}}));
  }
}

void relayCore::shutdown() {
  // Viewers first: each open session ends on both sides, then the viewer gets a shutdown error and
  // a going-away close. The second loop closes the rest, agents included, with the restart code;
  // drop() skips viewers already closing.
  for (auto& [c, k] : conns_) {
    if (k.closing) continue;
    if (k.kind == peerKind::viewer) {
      if (k.session) {
        env_.routes.toDevice(k.session->deviceId, {{"type", "end"}, {"sessionId", k.session->id}});
        toViewer(c, endToViewer(k.session->id, endShutdown, {}));
        endViewerSession(k, now_);
      }
      sendError(c, errShutdown);
      drop(c, k, closeGoingAway, "server shutdown");
    }
  }
  for (auto& [c, k] : conns_) drop(c, k, closeRestart, "server restart");
}

}  // namespace tolvane::relay
