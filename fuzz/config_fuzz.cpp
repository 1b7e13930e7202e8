// tolvane.json as found beside the executable; the file loadConfig writes
// back must load to the same settings.
// INTERIM: this goes through loadConfig and a scratch folder (about 100
// runs a second) until the configuration has a pure decoder of bytes; then
// the harness calls that decoder and the encoder directly, without files.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "fuzz_bytes.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view defaultServer = "wss://signal.example/ws/remote";

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "tolvane-config-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) fuzzing::require(false, "a scratch folder");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = scratch();
  std::error_code ec;
  fs::remove(dir / invalidConfigFileName, ec);
  {
    std::ofstream out(dir / configFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const config first = loadConfig(dir, "", "", defaultServer);
  fuzzing::require(!first.DeviceID.empty() && !first.HostKey.empty(), "an identity");
  const config again = loadConfig(dir, "", "", defaultServer);
  fuzzing::require(again == first, "the written file loads to the same settings");
  return 0;
}
