/*
 * Parses both SDP texts with GStreamer's SDP parser and walks their m-lines in parallel. It
 * returns a failure naming the first m-line whose kind, port, mid, SCTP port or DTLS setup role
 * does not fit the offer. The parsed messages are held in unique_ptr, so every early return frees
 * them.
 */
#include "rtc/answer_check.h"

#include <gst/sdp/sdp.h>

#include <memory>
#include <string>

namespace tolvane::rtc {
namespace {

struct sdpFree {
  void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};
using sdpPtr = std::unique_ptr<GstSDPMessage, sdpFree>;

sdpPtr parseSdp(std::string_view text) {
  GstSDPMessage* msg = nullptr;
  if (text.empty()) return nullptr;
  if (gst_sdp_message_new(&msg) != GST_SDP_OK) return nullptr;
  // The message is owned before parsing, so a parse failure still frees it.
  sdpPtr owned(msg);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                   static_cast<guint>(text.size()), msg) != GST_SDP_OK)
    return nullptr;
  return owned;
}

// Turns the null that GStreamer returns for an absent attribute into an empty string, so an absent
// attribute compares like an empty one.
std::string str(const char* s) { return s ? s : ""; }

bool validSctpPort(const GstSDPMedia* m) {
  std::string port = str(gst_sdp_media_get_attribute_val(m, "sctp-port"));
  if (port.empty()) {
    // The older form: "a=sctpmap:5000 webrtc-datachannel 256".
    std::string map = str(gst_sdp_media_get_attribute_val(m, "sctpmap"));
    port = map.substr(0, map.find(' '));
  }
  // Allowing at most five digits keeps stoi within int. "5000" passes, while "0", "70000" or an
  // absent attribute fail.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int v = std::stoi(port);
  return v >= 1 && v <= 65535;
}

}  // namespace

status checkAnswer(std::string_view offerSdp, std::string_view answerSdp) {
  // A blank answer is caught before parsing so that it gets its own message.
  if (answerSdp.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return fail("the answer is empty");
  sdpPtr offer = parseSdp(offerSdp);
  if (!offer) return fail("our offer cannot be read");
  sdpPtr answer = parseSdp(answerSdp);
  if (!answer) return fail("the answer is not SDP");

  guint n = gst_sdp_message_medias_len(offer.get());
  if (n == 0) return fail("our offer has no m-line");
  if (gst_sdp_message_medias_len(answer.get()) != n)
    return fail("the answer's m-lines do not match the offer's");

  std::string sessionSetup = str(gst_sdp_message_get_attribute_val(answer.get(), "setup"));
  for (guint i = 0; i < n; ++i) {
    const GstSDPMedia* om = gst_sdp_message_get_media(offer.get(), i);
    const GstSDPMedia* am = gst_sdp_message_get_media(answer.get(), i);
    if (str(gst_sdp_media_get_media(am)) != str(gst_sdp_media_get_media(om)))
      return fail("the answer's m-line " + std::to_string(i) + " is not of the offer's kind");
    if (gst_sdp_media_get_port(am) == 0)
      return fail("the answer rejects m-line " + std::to_string(i));
    std::string offerMid = str(gst_sdp_media_get_attribute_val(om, "mid"));
    if (str(gst_sdp_media_get_attribute_val(am, "mid")) != offerMid)
      return fail("the answer's mid of m-line " + std::to_string(i) + " differs from the offer's");
    // Only application m-lines are checked for an SCTP port.
    if (str(gst_sdp_media_get_media(om)) == "application" && !validSctpPort(am))
      return fail("the answer's m-line " + std::to_string(i) + " has no valid SCTP port");
    std::string setup = str(gst_sdp_media_get_attribute_val(am, "setup"));
    // A media-level setup attribute overrides the session-level one. With neither, setup is empty
    // and is rejected below.
    if (setup.empty()) setup = sessionSetup;
    if (setup != "active" && setup != "passive")
      return fail("the answer's DTLS role is \"" + setup + "\", not active or passive");
  }
  return success();
}

}  // namespace tolvane::rtc
