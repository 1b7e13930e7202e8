// A viewer's name or address: the first byte is the cap in code points.
#include "core/clean_name.h"
#include "fuzz_bytes.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t maxRunes = data[0] % 80;
  const std::string name = CleanName(fuzzing::asText(data + 1, size - 1), maxRunes);
  std::size_t runes = 0;
  for (unsigned char ch : name) {
    runes += (ch & 0xc0) != 0x80;
    fuzzing::require(ch >= 0x20 && ch != 0x7f, "no control characters");
  }
  fuzzing::require(runes <= maxRunes, "at most maxRunes code points");
  // Cleaning again changes nothing, except that the cut may have ended on a space.
  std::string_view kept = name;
  if (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  fuzzing::require(CleanName(name, maxRunes) == kept, "a clean name stays as it is");
  return 0;
}
