/*
 * Runs one peer connection as a pipeline that holds a single webrtcbin. start() configures the
 * element, connects its state and data-channel signals with the shared state as handler data, and
 * sets the pipeline playing. Each offer, answer and description call then waits on a GstPromise,
 * under a time limit, with the signal emitted through the session gate. States reach the owner in
 * order through a serial queue, and nothing follows a failed or closed state. close() runs
 * teardown once: it shuts the gate, closes or silences the channels, flushes the SCTP encoder,
 * stops the pipeline and then drops the handlers and references.
 */
#include "rtc/webrtcbin_session.h"

#include <cstdio>
#include <deque>
#include <utility>

#include "rtc/glib_handlers.h"
#include "rtc/gst_setup.h"
#include "rtc/local_interfaces.h"

namespace tolvane::rtc::detail {

// Both the session object and the GLib handlers reach this state. The handlers hold it by shared
// pointer, so it outlives the session object if a handler starts late.
struct webrtcbinSession::shared {
  std::shared_ptr<sessionGate> gate = std::make_shared<sessionGate>();
  bool gathered = false;  // under the gate's lock

  std::mutex mu;  // guards everything below
  std::function<void(peerState)> stateCb;
  std::function<void(std::shared_ptr<webrtcbinChannel>)> remoteCb;
  std::vector<std::shared_ptr<webrtcbinChannel>> channels;
  peerState last = peerState::fresh;
  bool over = false;  // failed or closed has been reported: nothing follows
  std::deque<peerState> pending;
  serialQueue stateQueue;
};

namespace {

using sharedPtr = std::shared_ptr<webrtcbinSession::shared>;

using sharedOf = handlerData<webrtcbinSession::shared>;

// A repeat of the last state is dropped, and nothing is queued after failed or closed. For
// example, connecting, connected, failed and then a bus error's failed reach the owner as three
// callbacks.
void reportState(const sharedPtr& s, peerState st) {
  gateEntry in(*s->gate);
  if (!in) return;
  {
    std::lock_guard lock(s->mu);
    if (s->over || st == s->last) return;
    s->last = st;
    s->over = st == peerState::failed || st == peerState::closed;
    s->pending.push_back(st);
  }
  // One item per pending state, run in order: the states reach the owner in
  // the order in which they were seen, one callback at a time.
  s->stateQueue.post(
      [s] {
        // Each item takes the oldest pending state rather than capturing its own, so the callbacks
        // follow the order of pending. The callback is copied under mu and called outside it.
        std::function<void(peerState)> cb;
        peerState next;
        {
          std::lock_guard lock(s->mu);
          if (s->pending.empty()) return;
          next = s->pending.front();
          s->pending.pop_front();
          cb = s->stateCb;
        }
        if (cb) cb(next);
      },
      [&s] { return s->gate->closing(); });
}

peerState mapState(GstWebRTCPeerConnectionState st) {
  switch (st) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return peerState::fresh;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return peerState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return peerState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return peerState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return peerState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return peerState::closed;
  }
  // A value outside the six known states counts as failed.
  return peerState::failed;
}

void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer ud) {
  sharedOf held(ud);
  const sharedPtr& s = held.get();
  gateEntry in(*s->gate);
  if (!in) return;
  GstWebRTCPeerConnectionState st = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  // The state is read from the element; the notify's GParamSpec carries no value.
  g_object_get(webrtc, "connection-state", &st, nullptr);
  reportState(s, mapState(st));
}

void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer ud) {
  sharedOf held(ud);
  const sharedPtr& s = held.get();
  gateEntry in(*s->gate);
  if (!in) return;
  GstWebRTCICEGatheringState st = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &st, nullptr);
  // update() wakes waitGatheringComplete(), which checks gathered under the same lock.
  if (st == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) s->gate->update([&] { s->gathered = true; });
}

// Remote channels are wrapped here, before webrtcbin uses them, so that no
// message finds the handlers missing. Their label is not known yet.
void onPrepareChannel(GstElement*, GstWebRTCDataChannel* ch, gboolean isLocal, gpointer ud) {
  // Local channels are wrapped in createDataChannel(), so only the other end's channels are
  // wrapped here.
  if (isLocal) return;
  sharedOf held(ud);
  const sharedPtr& s = held.get();
  gateEntry in(*s->gate);
  if (!in) return;
  // The wrapper's constructor connects the message handlers before webrtcbin goes on to use the
  // channel.
  auto wrapped = std::make_shared<webrtcbinChannel>(s->gate, ch);
  std::lock_guard lock(s->mu);
  s->channels.push_back(std::move(wrapped));
}

// webrtcbin hands over a channel of the other end already open, with its
// label, and never emits on-open for it: the owner learns of it here, and
// the open callback runs here.
void onRemoteChannelOpen(GstElement*, GstWebRTCDataChannel* ch, gpointer ud) {
  sharedOf held(ud);
  const sharedPtr& s = held.get();
  gateEntry in(*s->gate);
  if (!in) return;
  std::shared_ptr<webrtcbinChannel> wrapped;
  std::function<void(std::shared_ptr<webrtcbinChannel>)> cb;
  {
    std::lock_guard lock(s->mu);
    for (auto& c : s->channels)
      if (c->is(ch)) wrapped = c;
    cb = s->remoteCb;
  }
  if (!wrapped) return;
  wrapped->readLabel();
  // The owner gets the channel before announceOpen(), so it can install an open callback that then
  // runs for this open.
  if (cb) cb(wrapped);
  wrapped->announceOpen();
}

// Nobody pops this bus: every message is looked at here and dropped, and a
// dropped message must be unreffed or each session leaks fds and threads.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* msg, gpointer ud) {
  // webrtcbin never reports "closed": the other end's close shows up as an
  // error ("SCTP association went into error state") on a streaming thread.
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
    reportState(sharedOf(ud).get(), peerState::failed);
  // The sync handler owns each message it drops, so it must unref every one of them.
  gst_message_unref(msg);
  return GST_BUS_DROP;
}

// Walks a GStreamer iterator to its end, starting again when it resyncs, and
// frees it.
template <class F>
void drain(GstIterator* it, F&& fn) {
  GValue item = G_VALUE_INIT;
  bool more = true;
  while (more) {
    // After a resync the walk starts over, so fn may see an element a second time.
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        fn(g_value_get_object(&item));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
      default: more = false; break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

template <class F>
void forEachElement(GstElement* bin, const char* factoryName, F&& fn) {
  drain(gst_bin_iterate_recurse(GST_BIN(bin)), [&](gpointer object) {
    auto* el = GST_ELEMENT(object);
    GstElementFactory* f = gst_element_get_factory(el);
    // Elements are matched by factory name, which finds webrtcbin's inner elements at any depth.
    if (f && g_strcmp0(GST_OBJECT_NAME(f), factoryName) == 0) fn(el);
  });
}

template <class F>
void forEachSinkPad(GstElement* el, F&& fn) {
  drain(gst_element_iterate_sink_pads(el), [&](gpointer object) { fn(GST_PAD(object)); });
}

// Data queued in sctpenc can deadlock the change to NULL; flushing its sink
// pads first lets the streaming threads go.
void flushSctpEncoder(GstElement* webrtc) {
  forEachElement(webrtc, "sctpenc", [](GstElement* enc) {
    forEachSinkPad(enc, [](GstPad* pad) { gst_pad_send_event(pad, gst_event_new_flush_start()); });
  });
}

void dropOutgoing(GstElement* webrtc) {
  forEachElement(webrtc, "nicesink", [](GstElement* sink) {
    forEachSinkPad(sink, [](GstPad* pad) {
      // The probe is never removed, so every buffer bound for the network is dropped until the
      // pipeline is gone.
      gst_pad_add_probe(
          pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    });
  });
}

status configureIce(GstElement* webrtc, const sessionSettings& settings) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return fail("webrtcbin has no ICE agent");
  status st = success();
  const bool byHand = settings.hosts != hostAddresses::interfaces;
  if (byHand) {
    std::vector<interfaceAddress> interfaces;
    // loopbackOnly lists no interfaces at all.
    if (settings.hosts == hostAddresses::interfacesAndLoopback) {
      auto listed = localInterfaces();
      if (listed) {
        interfaces = std::move(*listed);
      } else {
        std::fprintf(stderr, "Tolvane: %s; offering 127.0.0.1 alone\n",
                     listed.err().message.c_str());
      }
    }
    for (const auto& address : iceHostAddresses(settings.hosts, interfaces)) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
      // An interface address refused costs only that address; without
      // 127.0.0.1 a viewer on this computer could never connect.
      if (!ok && address == "127.0.0.1") st = fail("the ICE agent refused 127.0.0.1");
    }
  }
  // The property is looked up first, because g_object_get on a property that does not exist only
  // warns and leaves agent unset. The agent is not touched once an earlier step has failed.
  if (st && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      g_object_set(agent, "keepalive-conncheck", settings.keepaliveConncheck ? TRUE : FALSE,
                   nullptr);
      // On loopback every packet stays on this machine: no UPnP discovery,
      // whose multicast would leave it.
      if (byHand) g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    } else {
      st = fail("the ICE agent has no libnice agent");
    }
  } else if (st) {
    st = fail("the ICE agent has no libnice agent");
  }
  // g_object_get handed over a reference to the ICE agent, which is dropped on every path.
  gst_object_unref(ice);
  return st;
}

// A wait for one of webrtcbin's replies, which arrive on its own thread.
struct replyWait {
  std::shared_ptr<sessionGate> gate;
  bool done = false;  // under the gate's lock
};

struct promiseUnref {
  void operator()(GstPromise* p) const { gst_promise_unref(p); }
};
using promisePtr = std::unique_ptr<GstPromise, promiseUnref>;

template <class Emit>
result<promisePtr> awaitReply(const std::shared_ptr<sessionGate>& gate,
                              std::chrono::nanoseconds limit, Emit&& emit) {
  // Creates the promise, emits a signal with it inside the gate, and waits outside the gate until
  // the change function sets done, the gate shuts or the limit passes. The change function holds
  // its own reference to the wait, released by the destroy notify.
  auto wait = std::make_shared<replyWait>();
  wait->gate = gate;
  promisePtr promise(gst_promise_new_with_change_func(
      [](GstPromise*, gpointer ud) {
        handlerData<replyWait> held(ud);
        replyWait& w = *held;
        w.gate->update([&w] { w.done = true; });
      },
      newSharedData(wait), [](gpointer ud) { dropSharedData<replyWait>(ud); }));
  {
    gateEntry in(*gate);
    if (!in) return fail("the connection is closed");
    // The emission happens inside the gate, so teardown never stops the pipeline while webrtcbin
    // is still in the signal.
    emit(promise.get());
  }
  // Not inside the gate while waiting: close() must not wait for this.
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (!gate->waitUntil(deadline, [&] { return wait->done; })) {
    // On a timeout or a close, the promise is interrupted so a late reply finds nobody waiting.
    // The reference is still dropped when promise goes out of scope.
    gst_promise_interrupt(promise.get());
    return fail(gate->closing() ? "the connection is closed" : "webrtcbin did not reply in time");
  }
  // done is set only by the change function, which runs once the promise has changed state, so
  // this wait returns at once. An interrupted or expired promise fails here.
  if (gst_promise_wait(promise.get()) != GST_PROMISE_RESULT_REPLIED)
    return fail("webrtcbin gave no reply");
  return promise;
}

// "" means no error field, so callers can test empty(). An error field with a missing or empty
// message gives "unknown error".
std::string replyError(const GstStructure* reply) {
  if (!reply || !gst_structure_has_field(reply, "error")) return "";
  GError* err = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text.empty() ? "unknown error" : text;
}

std::string sdpText(const GstWebRTCSessionDescription* desc) {
  if (!desc || !desc->sdp) return "";
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

// An error return destroys self, and its destructor closes whatever had been built by then.
result<std::unique_ptr<webrtcbinSession>> webrtcbinSession::start(const sessionSettings& settings) {
  if (auto ok = ensureGstreamer(); !ok) return ok.err();
  std::unique_ptr<webrtcbinSession> self(new webrtcbinSession());
  self->s_ = std::make_shared<shared>();
  self->replyLimit_ = settings.replyLimit;
  self->silentClose_ = settings.silentClose;

  self->pipeline_ = gst_pipeline_new(nullptr);
  self->webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  // An element that was made but never added to the bin is dropped here. A pipeline that was made
  // is left to teardown.
  if (!self->pipeline_ || !self->webrtc_) {
    if (self->webrtc_) gst_object_unref(self->webrtc_);
    self->webrtc_ = nullptr;
    return fail("webrtcbin could not be made");
  }
  gst_bin_add(GST_BIN(self->pipeline_), self->webrtc_);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(self->pipeline_));
  // The bus handler holds its own reference to the shared state, which its destroy notify drops
  // when teardown replaces the handler.
  gst_bus_set_sync_handler(bus, onBusMessage, newSharedData(self->s_),
                           [](gpointer ud) { dropSharedData<webrtcbinSession::shared>(ud); });
  gst_object_unref(bus);

  g_object_set(self->webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (!settings.ice.stunServer.empty())
    g_object_set(self->webrtc_, "stun-server", settings.ice.stunServer.c_str(), nullptr);
  for (const auto& turn : settings.ice.turnServers) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(self->webrtc_, "add-turn-server", turn.c_str(), &ok);
    // The URL holds the credentials: it stays out of the message.
    if (!ok) return fail("webrtcbin refused a TURN server");
  }
  // The ICE agent is configured before the pipeline plays; gathering only starts with
  // setLocalDescription().
  if (auto ok = configureIce(self->webrtc_, settings); !ok) return ok.err();

  auto& ids = self->handlerIds_;
  // The ids are kept so that teardown can disconnect these handlers.
  ids.push_back(connectShared(self->webrtc_, "notify::connection-state",
                              G_CALLBACK(onConnectionState), self->s_));
  ids.push_back(connectShared(self->webrtc_, "notify::ice-gathering-state",
                              G_CALLBACK(onGatheringState), self->s_));
  ids.push_back(
      connectShared(self->webrtc_, "prepare-data-channel", G_CALLBACK(onPrepareChannel), self->s_));
  ids.push_back(
      connectShared(self->webrtc_, "on-data-channel", G_CALLBACK(onRemoteChannelOpen), self->s_));

  // Data channels can only be made once the pipeline plays.
  if (gst_element_set_state(self->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return fail("the WebRTC pipeline did not start");
  return self;
}

webrtcbinSession::~webrtcbinSession() { close(); }

result<std::shared_ptr<webrtcbinChannel>> webrtcbinSession::createDataChannel(
    const std::string& label) {
  gateEntry in(*s_->gate);
  if (!in) return fail("the connection is closed");
  GstStructure* opts =
      gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  GstWebRTCDataChannel* ch = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), opts, &ch);
  gst_structure_free(opts);
  if (!ch) return fail("webrtcbin refused the data channel \"" + label + "\"");
  auto wrapped = std::make_shared<webrtcbinChannel>(s_->gate, ch);
  // The wrapper took its own reference, so the one returned by the signal is dropped here.
  gst_object_unref(ch);
  std::lock_guard lock(s_->mu);
  s_->channels.push_back(wrapped);
  return wrapped;
}

void webrtcbinSession::onRemoteChannel(std::function<void(std::shared_ptr<webrtcbinChannel>)> cb) {
  std::lock_guard lock(s_->mu);
  s_->remoteCb = std::move(cb);
}

void webrtcbinSession::onStateChange(std::function<void(peerState)> cb) {
  std::lock_guard lock(s_->mu);
  s_->stateCb = std::move(cb);
}

result<std::string> webrtcbinSession::createDescription(sdpKind kind) {
  const char* signal = kind == sdpKind::offer ? "create-offer" : "create-answer";
  const char* field = kind == sdpKind::offer ? "offer" : "answer";
  auto promise = awaitReply(s_->gate, replyLimit_, [&](GstPromise* p) {
    // The options are nullptr, so webrtcbin makes the offer or answer with its own defaults.
    g_signal_emit_by_name(webrtc_, signal, nullptr, p);
  });
  if (!promise) return promise.err();
  const GstStructure* reply = gst_promise_get_reply(promise->get());
  if (auto e = replyError(reply); !e.empty())
    return fail("webrtcbin could not create the " + std::string(field) + ": " + e);
  GstWebRTCSessionDescription* desc = nullptr;
  // The reply carries the description under the key "offer" or "answer", and gst_structure_get
  // hands back a copy that is freed below.
  if (!reply ||
      !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr) ||
      !desc)
    return fail("webrtcbin gave no " + std::string(field));
  std::string text = sdpText(desc);
  gst_webrtc_session_description_free(desc);
  return text;
}

result<std::string> webrtcbinSession::createOffer() { return createDescription(sdpKind::offer); }
result<std::string> webrtcbinSession::createAnswer() { return createDescription(sdpKind::answer); }

status webrtcbinSession::setDescription(bool local, sdpKind kind, const std::string& sdp) {
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &msg) != GST_SDP_OK) {
    if (msg) gst_sdp_message_free(msg);
    return fail("the SDP cannot be read");
  }
  // The description takes ownership of msg, so msg is not freed separately once it exists.
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(
      kind == sdpKind::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, msg);
  const char* signal = local ? "set-local-description" : "set-remote-description";
  auto promise = awaitReply(s_->gate, replyLimit_, [&](GstPromise* p) {
    g_signal_emit_by_name(webrtc_, signal, desc, p);
  });
  // desc is freed whether or not a reply came.
  gst_webrtc_session_description_free(desc);
  if (!promise) return promise.err();
  if (auto e = replyError(gst_promise_get_reply(promise->get())); !e.empty())
    return fail(std::string(local ? "the local" : "the remote") + " description was refused: " + e);
  return success();
}

status webrtcbinSession::setLocalDescription(sdpKind kind, const std::string& sdp) {
  return setDescription(true, kind, sdp);
}

status webrtcbinSession::setRemoteDescription(sdpKind kind, const std::string& sdp) {
  return setDescription(false, kind, sdp);
}

bool webrtcbinSession::waitGatheringComplete(std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A limit of zero only checks the current state. The result is false after a timeout or a close
  // unless gathering had already completed.
  return s_->gate->waitUntil(deadline, [this] { return s_->gathered; });
}

std::string webrtcbinSession::localDescription() {
  gateEntry in(*s_->gate);
  // Once closing has begun, this returns "", the same as before any description was set.
  if (!in) return "";
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(webrtc_, "local-description", &desc, nullptr);
  std::string text = sdpText(desc);
  if (desc) gst_webrtc_session_description_free(desc);
  return text;
}

void webrtcbinSession::close() {
  // The destructor and the peer's close() both end up here, and teardown runs once. silentClose
  // selects dropping outgoing data instead of closing the channels.
  std::call_once(endOnce_, [this] { teardown(!silentClose_); });
}

void webrtcbinSession::teardown(bool orderly) {
  // pipeline_ is null only when start() failed before making the pipeline.
  if (!pipeline_) return;
  // From here on no handler enters and none is still running.
  s_->gate->shut();
  std::vector<std::shared_ptr<webrtcbinChannel>> channels;
  {
    std::lock_guard lock(s_->mu);
    // The list and the callbacks are taken under mu, so nothing can reach a channel or the owner
    // from here on.
    channels.swap(s_->channels);
    s_->stateCb = nullptr;
    s_->remoteCb = nullptr;
  }
  if (webrtc_) {
    if (orderly) {
      // In an orderly close each channel is closed, so the other end sees a close. Otherwise
      // outgoing buffers are dropped at nicesink, so nothing more reaches the viewer.
      for (auto& ch : channels) ch->closeInStack();
    } else {
      dropOutgoing(webrtc_);
    }
    flushSctpEncoder(webrtc_);
  }
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Signals are disconnected and channel references dropped only after the state change to NULL
  // has stopped the streaming threads.
  for (auto& ch : channels) ch->release();
  for (gulong id : handlerIds_) g_signal_handler_disconnect(webrtc_, id);
  handlerIds_.clear();
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  // Replacing the sync handler runs its destroy notify, which drops the bus's reference to the
  // shared state.
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  // The bin owns webrtcbin, so unreffing the pipeline releases both; webrtc_ is cleared to match.
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  webrtc_ = nullptr;
}

}  // namespace tolvane::rtc::detail
