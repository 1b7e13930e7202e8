// The checks that keep answers webrtcbin cannot take away from it.
#include "rtc/answer_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::rtc {
namespace {

// Table tests for checkAnswer, which accepts an answer only if it fits this data-channel offer.
// The cases show the rules: exactly one application m-line with a non-zero port, the offer's mid,
// setup active or passive (also at session level), and an SCTP port from 1 to 65535, given by
// sctp-port or the older sctpmap form. Empty, blank or non-SDP text is refused. Answers are built
// from a fixed head, a media line, ICE lines, the case's attributes and a fingerprint.
const std::string kOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE application0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=setup:actpass\r\n"
    "a=ice-ufrag:Q0Mb\r\na=ice-pwd:KgyzHBc38LFGRBB+2HWFwy\r\na=mid:application0\r\na=sctp-port:"
    "5000\r\n"
    "a=fingerprint:sha-256 DE:AE:56:A8\r\na=candidate:1 1 UDP 2015364095 127.0.0.1 57537 typ "
    "host\r\n";

const std::string kHead =
    "v=0\r\no=- 2 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE application0\r\n";
const std::string kMedia =
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
const std::string kIce = "a=ice-ufrag:KyZ6\r\na=ice-pwd:ZQWMhFQu06LLNhEv3vxkM3\r\n";
const std::string kTail = "a=fingerprint:sha-256 74:12:F1:17\r\n";

// Parts go in SDP order: session head, m-line, ICE, media attributes, fingerprint.
std::string answer(const std::string& media, const std::string& attrs) {
  return kHead + media + kIce + attrs + kTail;
}

TEST(RtcAnswerCheck, AcceptsOnlyAnswersThatFitTheOffer) {
  // A passing set of attributes; each refused case changes one thing against it.
  const std::string good = "a=mid:application0\r\na=setup:active\r\na=sctp-port:5000\r\n";
  struct {
    const char* name;
    std::string sdp;
    bool ok;
  } cases[] = {
      {"active", answer(kMedia, good), true},
      {"passive", answer(kMedia, "a=mid:application0\r\na=setup:passive\r\na=sctp-port:5000\r\n"),
       true},
      {"setup at session level",
       "v=0\r\no=- 2 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=setup:active\r\n" + kMedia + kIce +
           "a=mid:application0\r\na=sctp-port:5000\r\n",
       true},
      {"older sctpmap form",
       answer("m=application 9 DTLS/SCTP 5000\r\nc=IN IP4 0.0.0.0\r\n",
              "a=mid:application0\r\na=setup:active\r\na=sctpmap:5000 webrtc-datachannel 256\r\n"),
       true},
      {"empty", "", false},
      {"blank", " \r\n\r\n", false},
      {"not SDP", "hello, I am not an answer", false},
      {"no m-line", kHead, false},
      {"video instead of data",
       answer("m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n", good), false},
      {"two m-lines", answer(kMedia, good) + kMedia + good, false},
      {"rejected m-line", answer("m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n", good),
       false},
      {"other mid", answer(kMedia, "a=mid:data\r\na=setup:active\r\na=sctp-port:5000\r\n"), false},
      {"no mid", answer(kMedia, "a=setup:active\r\na=sctp-port:5000\r\n"), false},
      {"no SCTP port", answer(kMedia, "a=mid:application0\r\na=setup:active\r\n"), false},
      {"SCTP port 0", answer(kMedia, "a=mid:application0\r\na=setup:active\r\na=sctp-port:0\r\n"),
       false},
      {"SCTP port too big",
       answer(kMedia, "a=mid:application0\r\na=setup:active\r\na=sctp-port:70000\r\n"), false},
      {"actpass", answer(kMedia, "a=mid:application0\r\na=setup:actpass\r\na=sctp-port:5000\r\n"),
       false},
      {"holdconn", answer(kMedia, "a=mid:application0\r\na=setup:holdconn\r\na=sctp-port:5000\r\n"),
       false},
      {"no setup", answer(kMedia, "a=mid:application0\r\na=sctp-port:5000\r\n"), false},
  };
  for (const auto& c : cases) {
    auto st = checkAnswer(kOffer, c.sdp);
    // On a mismatch the checker's message is printed beside the case name.
    EXPECT_EQ(st.ok(), c.ok) << c.name << (st.ok() ? "" : ": " + st.err().message);
  }
}

TEST(RtcAnswerCheck, NeedsAnOfferWithData) {
  const std::string good =
      answer(kMedia, "a=mid:application0\r\na=setup:active\r\na=sctp-port:5000\r\n");
  // An empty offer and one without an m-line are refused even with an answer that passes above.
  EXPECT_FALSE(checkAnswer("", good).ok());
  EXPECT_FALSE(checkAnswer(kHead, good).ok());
}

}  // namespace
}  // namespace tolvane::rtc
