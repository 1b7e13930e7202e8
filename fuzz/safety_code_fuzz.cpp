// Two SDPs, offer and answer, separated by a NUL byte: the fingerprints and
// the safety code drawn from them.
#include <cctype>

#include "core/safety_code.h"
#include "fuzz_bytes.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzzing::asText(data, size);
  const auto cut = text.find('\0');
  const auto offer = text.substr(0, cut);
  // Without a NUL byte the whole input is the offer and the answer is empty, so the code must come
  // out empty.
  const auto answer = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

  const std::string a = fingerprint(offer), b = fingerprint(answer);
  for (char ch : a) fuzzing::require(!std::islower(static_cast<unsigned char>(ch)), "upper-cased");
  const std::string code = SafetyCode(offer, answer);
  if (a.empty() || b.empty()) {
    fuzzing::require(code.empty(), "no code without both fingerprints");
    return 0;
  }
  // Eleven characters: two five-digit groups around a space at index 5; the loop below skips that
  // index and requires a digit everywhere else.
  fuzzing::require(code.size() == 11 && code[5] == ' ', "the code reads ddddd ddddd");
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i != 5) fuzzing::require(code[i] >= '0' && code[i] <= '9', "the code has only digits");
  }
  return 0;
}
