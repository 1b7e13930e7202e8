// The viewer's answer checked against our offer before webrtcbin sees it:
// webrtcbin 1.22 aborts the process on an answer whose m-lines differ from
// the offer's, and an answer that leaves the DTLS role open makes the
// connection unusable. A pure function, so that a fuzzer can drive it.
#pragma once

#include <string_view>

#include "base/result.h"

namespace tolvane::rtc {

// Success when every m-line of the answer matches the offer's in order and
// kind, is accepted (port not 0), names the same mid, carries an SCTP port
// and takes the DTLS role active or passive.
status checkAnswer(std::string_view offerSdp, std::string_view answerSdp);

}  // namespace tolvane::rtc
