// Prints the agent's tables that the browser page must repeat exactly (the
// key table, the system keys, the level capabilities) and the agent's safety
// codes for a set of description pairs, as one JSON object. The page's tests
// compare their own tables and codes with it.
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/key_map.h"
#include "core/levels.h"
#include "core/safety_code.h"

namespace {

std::string sdp(const std::string& lines) {
  return "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE "
         "0\r\n" +
         lines +
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
         "a=sctp-port:5000\r\n";
}

const std::string chromeFp =
    "a=fingerprint:sha-256 "
    "3C:91:5E:0A:7B:22:D4:F0:19:8E:AA:01:6C:5D:39:E2:4B:77:10:C8:93:2F:61:DE:05:B4:7A:8C:EE:12:90:"
    "3F\r\n";
const std::string gstFp =
    "a=fingerprint:sha-256 "
    "d1:0e:7c:42:9a:b8:33:f6:05:6d:e1:28:4c:97:b0:5a:12:ce:8f:3d:64:a9:70:1b:e5:2c:88:d3:47:06:f9:"
    "bb\r\n";

// Pairs of (offer, answer), chosen for the rules that are easy to get wrong:
// case, order, several lines, other hash functions, leading zeros.
std::vector<std::pair<std::string, std::string>> pairs() {
  return {
      {sdp(gstFp), sdp(chromeFp)},
      {sdp(chromeFp), sdp(gstFp)},
      {sdp("a=fingerprint:sha-256 AB:CD:EF:01\r\n"),
       sdp("a=fingerprint:sha-256 12:34:56:78:9a\r\n")},
      {sdp("a=fingerprint:sha-256 ab:cd:ef:01\r\n"), sdp("a=fingerprint:sha-256 1ec5\r\n")},
      {sdp("a=fingerprint:sha-1 AA:BB\r\n" + gstFp + "a=fingerprint:sha-256 00:11\r\n"),
       sdp(chromeFp)},
      {sdp("a=fingerprint:sha-256 \r\n" + gstFp),
       sdp("a=fingerprint:sha-384 AA:BB\r\n" + chromeFp)},
      {sdp("a=fingerprint:sha-256 12:3G\r\n"), sdp(chromeFp)},
      {sdp("a=fingerprint:SHA-256 AA:BB\r\n"), sdp(chromeFp)},
      {sdp("a=fingerprint:sha-1 AA:BB\r\n"), sdp(chromeFp)},
      {sdp(gstFp), sdp("a=fingerprint:sha-384 AA:BB\r\n")},
      {sdp(gstFp), ""},
      {"", ""},
  };
}

}  // namespace

int main(int argc, char** argv) {
  using nlohmann::json;
  json out;
  for (const auto& [name, info] : tolvane::keyMap())
    out["keyMap"][name] = {{"vk", info.vk}, {"ext", info.ext}};
  out["systemKeys"] = json::array();
  for (const auto& name : tolvane::systemKeys()) out["systemKeys"].push_back(name);
  for (auto level : tolvane::LevelOrder) {
    json caps = json::array();
    for (const auto& c : tolvane::LevelCaps(level)) caps.push_back(c);
    out["levelCaps"][std::string(level)] = caps;
  }
  out["safetyCodes"] = json::array();
  for (const auto& [offer, answer] : pairs()) {
    out["safetyCodes"].push_back(
        {{"offer", offer}, {"answer", answer}, {"code", tolvane::SafetyCode(offer, answer)}});
  }

  if (argc < 2) {
    std::cout << out.dump(1) << "\n";
    return 0;
  }
  std::ofstream f(argv[1]);
  f << out.dump(1) << "\n";
  return f ? 0 : 1;
}
