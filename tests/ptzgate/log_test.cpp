#include "ptzgate/log.h"

#include <gtest/gtest.h>

#include <string>

namespace ptzgate {
namespace {

TEST(LogLine, ThePriorityPrefixForTheJournalTheProgramsNameForAPerson) {
  const struct Case {
    Priority priority;
    bool journal;
    std::string line;
  } cases[] = {
      {Priority::Error, true, "<3>line 1 (/dev/ttyUSB0) lost: write failed\n"},
      {Priority::Warning, true, "<4>line 1 (/dev/ttyUSB0) lost: write failed\n"},
      {Priority::Info, true, "<6>line 1 (/dev/ttyUSB0) lost: write failed\n"},
      {Priority::Error, false, "ptzgate: line 1 (/dev/ttyUSB0) lost: write failed\n"},
      {Priority::Info, false, "ptzgate: line 1 (/dev/ttyUSB0) lost: write failed\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logLine(c.priority, "line 1 (/dev/ttyUSB0) lost: write failed", c.journal), c.line);
  }
}

// A name from a login or a file cannot end the line early, forge one with a priority of its own
// or steer the terminal of whoever reads the log.
TEST(LogLine, ControlCharactersInTextFromOutsideAreShownEscaped) {
  EXPECT_EQ(logLine(Priority::Warning, "login refused for 'ops\n<3>forged' from ::1", true),
            "<4>login refused for 'ops\\x0A<3>forged' from ::1\n");
  EXPECT_EQ(logLine(Priority::Info, "a\tb\r\x1B[2J\x7F", false),
            "ptzgate: a\\x09b\\x0D\\x1B[2J\\x7F\n");
}

}  // namespace
}  // namespace ptzgate
