// The viewer's input messages, one per line after a first byte that picks the
// level, through the filter's decoder and a controller on a recording
// platform. Whatever was pressed must be let go by releaseAll.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/wire_json.h"
#include "fuzz_bytes.h"
#include "input/controller.h"
#include "support/fake_platform.h"

using namespace tolvane;

namespace {

// What is still held after the calls: "key 65 ext", "button 2", ...
std::map<std::string, bool> stillDown(const std::vector<std::string>& calls) {
  std::map<std::string, bool> down;
  for (const std::string& c : calls) {
    const bool isKey = c.rfind("key ", 0) == 0, isButton = c.rfind("button ", 0) == 0;
    if (!isKey && !isButton) continue;
    const auto space = c.rfind(' ');
    down[c.substr(0, space)] = c.substr(space + 1) == "down";
  }
  std::erase_if(down, [](const auto& kv) { return !kv.second; });
  return down;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const levels[] = {"view", "limited", "standard", "full"};
  testing::fakePlatform fp;
  fp.setScreen(1 + data[0] % 7 * 640, 1 + data[0] % 5 * 480);
  std::int64_t now = 1000;
  auto c = newController(fp, [&now] { return now; });
  c->setLevel(levels[data[0] % 4]);

  int n = 0;
  for (std::string_view line : fuzzing::split(fuzzing::asText(data + 1, size - 1), '\n')) {
    if (++n % 32 == 0) ++now;  // a new second now and then, so the rate limit lets go
    auto m = decodeInputMessage(line);
    if (!m) continue;
    fuzzing::require(m->is_object(), "a decoded input message is an object");
    c->handle(*m);
    if (data[0] & 0x80 && n == 8) c->disable();
  }
  c->releaseAll();
  fuzzing::require(stillDown(fp.calls()).empty(), "releaseAll lets go of every key and button");
  return 0;
}
