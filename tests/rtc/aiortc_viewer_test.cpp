// Our offering peer against an independent viewer: tools/aiortc_viewer.py
// on Debian's python3-aiortc, over loopback.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "support/process/child_process.h"
#include "loopback_session.h"

namespace tolvane::rtc::testing {
namespace {

using json = nlohmann::json;
const char* kPython = "/usr/bin/python3";

std::string firstFingerprint(const std::string& sdp) {
  const std::string tag = "a=fingerprint:sha-256 ";
  auto at = sdp.find(tag);
  if (at == std::string::npos) return "";
  auto from = at + tag.size();
  auto end = sdp.find_first_not_of("0123456789abcdefABCDEF:", from);
  std::string fp = sdp.substr(from, end == std::string::npos ? std::string::npos : end - from);
  for (char& c : fp)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return fp;
}

bool looksLikeSafetyCode(const std::string& s) {
  if (s.size() != 11 || s[5] != ' ') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 5 && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

// The viewer's code, derived here on our own from the two SDPs.
std::string expectedSafetyCode(const std::string& offer, const std::string& answer) {
  std::string fo = firstFingerprint(offer), fa = firstFingerprint(answer);
  if (fo.empty() || fa.empty()) return "";
  std::string in = "TOLVANE-SAFETY-V1" + fo + "|" + fa;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(in.data(), in.size(), d, &len, EVP_sha256(), nullptr);
  std::uint64_t n = 0;
  for (int i = 0; i < 5; ++i) n = n << 8 | d[i];
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(n % 10000000000ULL));
  return std::string(digits, 5) + " " + std::string(digits + 5, 5);
}

// The script's events, kept in order; a wait takes the first one that matches.
class aiortcViewer {
 public:
  aiortcViewer() : child_({kPython, TOLVANE_AIORTC_VIEWER}) {}

  bool send(const json& cmd) { return child_.writeLine(cmd.dump()); }

  std::optional<json> waitEvent(const std::function<bool(const json&)>& match) {
    auto deadline = std::chrono::steady_clock::now() + kCap;
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (match(*it)) {
          json e = *it;
          events_.erase(it);
          return e;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = child_.readLine(left);
      if (!line) return std::nullopt;
      auto e = json::parse(*line, nullptr, false);
      if (e.is_discarded()) {
        ADD_FAILURE() << "not JSON from the viewer: " << *line;
        continue;
      }
      events_.push_back(e);
    }
  }

  std::optional<json> waitEvent(const std::string& kind, const std::string& label = "") {
    return waitEvent([&](const json& e) {
      return e.value("event", "") == kind && (label.empty() || e.value("label", "") == label);
    });
  }

  int wait() { return child_.wait(kCap); }

 private:
  childProcess child_;
  std::vector<json> events_;
};

class RtcAiortc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (runProgram({kPython, "-c", "import aiortc"}) != 0) GTEST_SKIP() << kPython << " cannot import aiortc";
    factory_ = newWebrtcbinFactory(loopbackOptions());
    p_ = offeringPeer::make(*factory_, probe_);
    ASSERT_TRUE(p_.pc);
    ASSERT_TRUE(viewer_.send({{"cmd", "answer"}, {"offer", p_.offer}}));
    auto answer = viewer_.waitEvent("answer");
    ASSERT_TRUE(answer) << "no answer from the aiortc viewer";
    answer_ = answer->value("sdp", "");
    safetyCode_ = answer->value("safetyCode", "");
    auto set = p_.pc->setRemoteAnswer(answer_);
    ASSERT_TRUE(set.ok()) << set.err().message << "\n" << answer_;
    for (const char* label : {"input", "screen"}) {
      ASSERT_TRUE(probe_.waitOpen(label)) << label;
      ASSERT_TRUE(viewer_.waitEvent("open", label)) << label;
    }
  }

  std::unique_ptr<peerFactory> factory_;
  peerProbe probe_;
  offeringPeer p_;
  aiortcViewer viewer_;
  std::string answer_, safetyCode_;
};

TEST_F(RtcAiortc, CarriesMessagesAndAgreesOnTheSafetyCode) {
  EXPECT_TRUE(looksLikeSafetyCode(safetyCode_)) << safetyCode_;
  EXPECT_EQ(safetyCode_, expectedSafetyCode(p_.offer, answer_));

  const std::string level = R"({"level":"view","t":"level","verified":false})";
  EXPECT_TRUE(p_.input->sendText(level));
  auto text = viewer_.waitEvent("text", "input");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value("data", ""), level);

  ASSERT_TRUE(viewer_.send({{"cmd", "send"}, {"label", "input"}, {"text", R"({"t":"kd","code":"KeyA"})"}}));
  ASSERT_TRUE(probe_.waitTexts("input", 1));
  EXPECT_EQ(probe_.texts("input"), std::vector<std::string>{R"({"t":"kd","code":"KeyA"})"});

  for (std::size_t size : {std::size_t{8}, std::size_t{60000}, std::size_t{65536}}) {
    std::vector<std::uint8_t> tile(size);
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
      tile[i] = static_cast<std::uint8_t>(i * 31 + size);
      char h[3];
      std::snprintf(h, sizeof h, "%02x", tile[i]);
      hex += h;
    }
    ASSERT_TRUE(p_.screen->sendBinary(tile)) << size;
    auto got = viewer_.waitEvent("binary", "screen");
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(got->value("hex", ""), hex) << size;
  }
  p_.pc->close();
  ASSERT_TRUE(viewer_.send({{"cmd", "close"}}));
  EXPECT_EQ(viewer_.wait(), 0);
}

// aiortc's close aborts the association; webrtcbin tells it as an error, and
// our end reports failed at once, not after the keepalives run out.
TEST_F(RtcAiortc, ViewerCloseIsReportedAsFailed) {
  ASSERT_TRUE(probe_.waitState(peerState::connected));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(viewer_.send({{"cmd", "close"}}));
  EXPECT_EQ(viewer_.wait(), 0);
  EXPECT_TRUE(probe_.waitState(peerState::failed));
  std::printf("[ figures  ] aiortc viewer closed: failed reported after %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  p_.pc->close();
}

}  // namespace
}  // namespace tolvane::rtc::testing
