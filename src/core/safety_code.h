// The ten-digit code that both people compare before anything is shown or
// controlled. The viewer derives the same code from the same two SDPs, so
// every byte of this recipe is part of the contract.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Hashed in front of the two fingerprints; the viewers use the same text.
inline constexpr std::string_view safetyCodeLabel = "TOLVANE-SAFETY-V1";
static_assert(safetyCodeLabel.size() == 17);

// The first "a=fingerprint:sha-256 " value of the SDP, upper-cased, or ""
// when there is none (other hash functions never count).
std::string fingerprint(std::string_view sdp);

// "ddddd ddddd" from the offer's and the answer's fingerprints, in that
// order, or "" when either has none.
std::string SafetyCode(std::string_view offerSdp, std::string_view answerSdp);

}  // namespace tolvane
