/*
 * Wraps one webrtcbin data channel. The constructor takes its own reference to the channel and
 * connects the open and message signals, passing the shared channelCore as handler data, so the
 * handlers never outlive the state they use. Every handler and every call into webrtcbin first
 * passes the session gate. Callbacks run through the core's serial queue, which stops running them
 * once the gate is closing. The owner shuts the gate before it calls closeInStack() and then
 * release(), which disconnect the signals and drop the reference.
 */
#include "rtc/webrtcbin_channel.h"

#include "rtc/glib_handlers.h"

namespace tolvane::rtc::detail {
namespace {

using coreOf = handlerData<channelCore>;

// The gate stays entered for as long as this thread drains the queue, so shut() waits for a
// callback that is running. Work that arrives after closing has begun is dropped.
void deliver(channelCore& c, std::function<void()> work) {
  gateEntry in(*c.gate);
  if (!in) return;
  c.queue.post(std::move(work), [&c] { return c.gate->closing(); });
}

// The opened flag is set under cbMu, so on-open and announceOpen() together run the callback at
// most once. The flag is set even when no callback is installed, so a callback set afterwards
// never runs for this open.
void announce(channelCore& c) {
  std::function<void()> cb;
  {
    std::lock_guard lock(c.cbMu);
    if (c.opened) return;
    c.opened = true;
    cb = c.openCb;
  }
  if (cb) deliver(c, std::move(cb));
}

void onOpenSignal(GstWebRTCDataChannel*, gpointer ud) { announce(*coreOf(ud)); }

void deliverMessage(channelCore& c, std::string data, bool binary) {
  std::function<void(std::string_view, bool)> cb;
  {
    std::lock_guard lock(c.cbMu);
    // The callback is copied under the lock and called outside it, so onMessage() can replace it
    // while a message is being delivered.
    cb = c.messageCb;
  }
  if (!cb) return;
  deliver(c, [cb = std::move(cb), data = std::move(data), binary] { cb(data, binary); });
}

void onTextSignal(GstWebRTCDataChannel*, const gchar* text, gpointer ud) {
  deliverMessage(*coreOf(ud), text ? text : "", false);
}

void onDataSignal(GstWebRTCDataChannel*, GBytes* bytes, gpointer ud) {
  std::string data;
  if (bytes) {
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    // The bytes are copied, because the closure runs later and may run on another thread.
    if (p) data.assign(p, n);
  }
  deliverMessage(*coreOf(ud), std::move(data), true);
}

bool openNow(GstWebRTCDataChannel* ch) {
  GstWebRTCDataChannelState st = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(ch, "ready-state", &st, nullptr);
  return st == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

}  // namespace

webrtcbinChannel::webrtcbinChannel(std::shared_ptr<sessionGate> gate, GstWebRTCDataChannel* ch)
    : core_(std::make_shared<channelCore>()) {
  core_->gate = std::move(gate);
  core_->ch = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch));
  // A remote channel's label reads empty here. onRemoteChannelOpen reads the label again once the
  // channel is open.
  readLabel();
  core_->openId = connectShared(ch, "on-open", G_CALLBACK(onOpenSignal), core_);
  core_->textId = connectShared(ch, "on-message-string", G_CALLBACK(onTextSignal), core_);
  core_->dataId = connectShared(ch, "on-message-data", G_CALLBACK(onDataSignal), core_);
}

webrtcbinChannel::~webrtcbinChannel() = default;

bool webrtcbinChannel::isOpen() const {
  gateEntry in(*core_->gate);
  return in && openNow(core_->ch);
}

std::uint64_t webrtcbinChannel::bufferedAmount() const {
  gateEntry in(*core_->gate);
  if (!in) return 0;
  guint64 n = 0;
  g_object_get(core_->ch, "buffered-amount", &n, nullptr);
  return n;
}

bool webrtcbinChannel::sendText(std::string_view text) {
  // The stack takes a C string: a NUL would cut the message short.
  if (text.size() > maxMessageBytes || text.find('\0') != std::string_view::npos) return false;
  gateEntry in(*core_->gate);
  // Sending on a channel that is not open can crash webrtcbin 1.22.
  if (!in || !openNow(core_->ch)) return false;
  // A string_view need not end in a NUL, so the text is copied to get a terminated C string.
  std::string copy(text);
  GError* err = nullptr;
  gboolean ok = gst_webrtc_data_channel_send_string_full(core_->ch, copy.c_str(), &err);
  if (err) g_error_free(err);
  return ok;
}

bool webrtcbinChannel::sendBinary(std::span<const std::uint8_t> data) {
  if (data.size() > maxMessageBytes) return false;
  gateEntry in(*core_->gate);
  if (!in || !openNow(core_->ch)) return false;
  // The GBytes is unreffed after the send, whether the send succeeded or not.
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GError* err = nullptr;
  gboolean ok = gst_webrtc_data_channel_send_data_full(core_->ch, bytes, &err);
  g_bytes_unref(bytes);
  // Any error detail is dropped; the caller only sees false.
  if (err) g_error_free(err);
  return ok;
}

void webrtcbinChannel::onOpen(std::function<void()> cb) {
  std::lock_guard lock(core_->cbMu);
  core_->openCb = std::move(cb);
}

void webrtcbinChannel::onMessage(std::function<void(std::string_view, bool)> cb) {
  std::lock_guard lock(core_->cbMu);
  core_->messageCb = std::move(cb);
}

void webrtcbinChannel::readLabel() {
  gchar* label = nullptr;
  g_object_get(core_->ch, "label", &label, nullptr);
  core_->label = label ? label : "";
  g_free(label);
}

void webrtcbinChannel::announceOpen() { announce(*core_); }

void webrtcbinChannel::closeInStack() {
  if (core_->ch) gst_webrtc_data_channel_close(core_->ch);
}

void webrtcbinChannel::release() {
  // Clearing ch makes a second release() do nothing, and it also makes closeInStack() do nothing
  // after a release.
  GstWebRTCDataChannel* ch = std::exchange(core_->ch, nullptr);
  if (!ch) return;
  for (gulong id : {core_->openId, core_->textId, core_->dataId})
    if (id) g_signal_handler_disconnect(ch, id);
  gst_object_unref(ch);
}

}  // namespace tolvane::rtc::detail
