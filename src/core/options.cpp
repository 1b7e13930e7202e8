/*
 * Walks the arguments left to right, filling server and maxLevel, and stops at the first
 * non-option or at "--". Help and every error return at once, so later arguments are never looked
 * at.
 */
#include "core/options.h"

namespace tolvane {

commandLine parseCommandLine(const std::vector<std::string>& args) {
  commandLine out;
  auto bad = [&out](std::string error) {
    out.what = commandLine::action::bad;
    out.error = std::move(error);
    return out;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a lone "-" is an argument, not an option
    if (arg == "--") break;
    // One or two leading dashes mean the same: "-server" and "--server" both give the name
    // "server".
    std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    // Rejects names such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + arg);

    std::string value;
    bool hasValue = false;
    // Splits at the first '=': "-server=a=b" stores "a=b", and "-server=" stores "".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      hasValue = true;
    }

    std::string* target = nullptr;
    if (name == "server") {
      target = &out.server;
    } else if (name == "max-level") {
      target = &out.maxLevel;
    } else if (name == "h" || name == "help") {
      out.what = commandLine::action::help;
      return out;
    } else {
      return bad("flag provided but not defined: -" + std::string(name));
    }

    if (!hasValue) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + std::string(name));
      // Without '=', the next argument is the value. Each occurrence overwrites the target, so the
      // last one wins.
      value = args[++i];  // taken whatever it looks like, even "-x"
    }
    *target = std::move(value);
  }
  return out;
}

std::string usageText(std::string_view defaultServer) {
  std::string out = "Usage of tolvane:\n";
  out += "  -max-level string\n";
  out += "    \thighest access this computer allows: view, limited, standard, full\n";
  out += "  -server string\n";
  out += "    \tserver address, e.g. " + std::string(defaultServer) + "\n";
  return out;
}

}  // namespace tolvane
