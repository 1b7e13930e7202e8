// The viewer's answer checked against an offer; the two SDPs are separated by
// a NUL byte, and an input without one is an answer to a typical offer.
#include <string>

#include "fuzz_bytes.h"
#include "rtc/answer_check.h"

using namespace tolvane;

namespace {

// The shape of the agent's own offer: one bundled application m-line.
constexpr std::string_view typicalOffer =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE application0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=ice-ufrag:abcd\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=mid:application0\r\n"
    "a=sctp-port:5000\r\n"
    "a=fingerprint:sha-256 "
    "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:"
    "99\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzzing::asText(data, size);
  const auto cut = text.find('\0');
  if (cut == std::string_view::npos) {
    (void)rtc::checkAnswer(typicalOffer, text);
  } else {
    (void)rtc::checkAnswer(text.substr(0, cut), text.substr(cut + 1));
  }
  return 0;
}
