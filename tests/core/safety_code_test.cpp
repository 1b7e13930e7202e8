#include "core/safety_code.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

std::string sdpWith(const std::string& lines) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n" + lines + "m=application 9\r\n";
}

TEST(Fingerprint, FirstSha256LineUpperCased) {
  struct c {
    std::string sdp, want;
  };
  for (const auto& [sdp, want] : std::initializer_list<c>{
           {sdpWith("a=fingerprint:sha-256 ab:cd:0f\r\n"), "AB:CD:0F"},
           {sdpWith("a=fingerprint:sha-256 AA:BB\r\na=fingerprint:sha-256 CC:DD\r\n"), "AA:BB"},
           {sdpWith("a=fingerprint:sha-1 AA:BB\r\n"), ""},
           {sdpWith("a=fingerprint:sha-384 AA:BB\r\n"), ""},
           {sdpWith("a=fingerprint:SHA-256 AA:BB\r\n"), ""},
           {sdpWith("a=fingerprint:sha-256 \r\na=fingerprint:sha-256 12:34\r\n"),
            "12:34"},  // empty first value is no match
           {sdpWith("a=fingerprint:sha-256 12:3G\r\n"), "12:3"},
           {sdpWith(""), ""},
           {"", ""},
       }) {
    EXPECT_EQ(fingerprint(sdp), want) << sdp;
  }
}

TEST(Fingerprint, LongRunDoesNotExhaustTheStack) {
  const std::string run(1 << 20, 'a');
  EXPECT_EQ(fingerprint("a=fingerprint:sha-256 " + run).size(), run.size());
}

// Expected codes computed independently (python3 hashlib) from
// "TOLVANE-SAFETY-V1" + offer fingerprint + "|" + answer fingerprint.
TEST(SafetyCode, KnownVectors) {
  const std::string offer = sdpWith("a=fingerprint:sha-256 ab:cd:ef:01\r\n");
  const std::string answer = sdpWith("a=fingerprint:sha-256 12:34:56:78:9A\r\n");
  EXPECT_EQ(SafetyCode(offer, answer), "14397 36030");
  EXPECT_EQ(SafetyCode(answer, offer), "20132 41921");  // the offer is hashed first

  // Case of the hex digits does not matter on either side.
  EXPECT_EQ(SafetyCode(sdpWith("a=fingerprint:sha-256 AB:CD:EF:01\r\n"),
                       sdpWith("a=fingerprint:sha-256 12:34:56:78:9a\r\n")),
            "14397 36030");

  // A remainder below 10^5 keeps its leading zeros.
  EXPECT_EQ(SafetyCode(offer, sdpWith("a=fingerprint:sha-256 1ec5\r\n")), "00000 71299");
}

TEST(SafetyCode, EmptyWithoutBothFingerprints) {
  const std::string good = sdpWith("a=fingerprint:sha-256 AB:CD\r\n");
  const std::string sha1 = sdpWith("a=fingerprint:sha-1 AB:CD\r\n");
  EXPECT_EQ(SafetyCode(good, sha1), "");
  EXPECT_EQ(SafetyCode(sha1, good), "");
  EXPECT_EQ(SafetyCode("", ""), "");
}

}  // namespace
}  // namespace tolvane
