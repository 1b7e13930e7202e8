// The command line: the arguments after the program's name, separated by NUL bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "core/options.h"
#include "fuzz_bytes.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    for (std::string_view a : fuzzing::split(fuzzing::asText(data, size), '\0'))
      args.emplace_back(a);
  }
  const commandLine cl = parseCommandLine(args);
  if (cl.what == commandLine::action::bad) {
    fuzzing::require(!cl.error.empty(), "a bad command line says why");
    // The reason quotes the argument as typed, line feeds and all; it adds none of its own.
    const bool typedLineFeed = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a.find('\n') != std::string::npos;
    });
    fuzzing::require(typedLineFeed || cl.error.find('\n') == std::string::npos,
                     "the reason is one line");
  }
  if (cl.what != commandLine::action::bad)
    fuzzing::require(cl.error.empty(), "no reason without a fault");
  return 0;
}
