/*
 * Checks that the command help mentions a sample of commands, with the arguments they take, by
 * searching the text for each and naming the one that is absent.
 */
#include "core/help_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ptztools {
namespace {

TEST(HelpText, NamesEveryCommand) {
  const std::string help = commandHelpText();
  for (const char* name : {"up", "down-right", "iris-open", "focus-near", "zoom-tele", "stop",
                           "function-9", "goto N", "set-preset N", "speed PAN TILT",
                           "tour P:PAN:TILT:DWELL", "tour-stop", "wait SECONDS", "quit"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace ptztools
