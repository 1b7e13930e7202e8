/*
 * Tests the command-line parser, which takes two flags, -server and -max-level, with one or two
 * dashes. It decides whether to run, print help or report an error with a fixed message. Also
 * checks that the usage text lists both flags with their descriptions.
 */
#include "core/options.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using action = commandLine::action;

// One argument list and the expected outcome. server and maxLevel are compared only for run, and
// error only for bad.
struct optionCase {
  std::vector<std::string> args;
  action what;
  std::string server, maxLevel, error;
};

TEST(ParseCommandLine, FlagRules) {
  // A value can follow "=" or be the next argument, even one starting with a dash. The last
  // repetition wins, and an empty value resets to absent. A non-option, a lone "-" or "--" stops
  // parsing, so later flags are ignored. Help wins whatever follows it. Flag names are case
  // sensitive, and three dashes or an empty name is bad syntax. Errors name the flag with one
  // dash, whatever form was typed.
  for (const auto& [args, what, server, maxLevel, error] : std::initializer_list<optionCase>{
           {{}, action::run, "", "", ""},
           {{"-server", "wss://a/"}, action::run, "wss://a/", "", ""},
           {{"--server=wss://a/", "-max-level", "view"}, action::run, "wss://a/", "view", ""},
           {{"-server=wss://a/", "-server=wss://b/"}, action::run, "wss://b/", "", ""},
           {{"-server=wss://a/", "-server="}, action::run, "", "", ""},  // empty counts as absent
           {{"-server=a=b"}, action::run, "a=b", "", ""},
           {{"-max-level", "-full"}, action::run, "", "-full", ""},  // the next argument is the
                                                                     // value
           {{"stray", "-port", "5"}, action::run, "", "", ""},  // parsing stops at a non-option
           {{"-", "-port"}, action::run, "", "", ""},
           {{"--", "-port"}, action::run, "", "", ""},
           {{"-server", "wss://a/", "x", "-max-level", "full"}, action::run, "wss://a/", "", ""},
           {{"-h"}, action::help, "", "", ""},
           {{"--help"}, action::help, "", "", ""},
           {{"-help=1", "-port"}, action::help, "", "", ""},
           {{"-port", "5"}, action::bad, "", "", "flag provided but not defined: -port"},
           {{"--Server=x"}, action::bad, "", "", "flag provided but not defined: -Server"},
           {{"-server"}, action::bad, "", "", "flag needs an argument: -server"},
           {{"-max-level=full", "--max-level"},
            action::bad,
            "",
            "",
            "flag needs an argument: -max-level"},
           {{"---server=x"}, action::bad, "", "", "bad flag syntax: ---server=x"},
           {{"-=x"}, action::bad, "", "", "bad flag syntax: -=x"},
       }) {
    const commandLine got = parseCommandLine(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(got.what, what) << joined;
    if (what == action::run) {
      EXPECT_EQ(got.server, server) << joined;
      EXPECT_EQ(got.maxLevel, maxLevel) << joined;
    }
    if (what == action::bad) {
      EXPECT_EQ(got.error, error) << joined;
    }
  }
}

TEST(UsageText, ListsBothOptions) {
  // The address passed in appears in the usage text as the example server address.
  const std::string u = usageText("wss://signal.test/ws/remote");
  EXPECT_NE(u.find("-server"), std::string::npos);
  EXPECT_NE(u.find("server address, e.g. wss://signal.test/ws/remote"), std::string::npos);
  EXPECT_NE(u.find("-max-level"), std::string::npos);
  EXPECT_NE(u.find("highest access this computer allows: view, limited, standard, full"),
            std::string::npos);
  // The usage text ends with a line feed so it can be printed as it is.
  EXPECT_EQ(u.back(), '\n');
}

}  // namespace
}  // namespace tolvane
