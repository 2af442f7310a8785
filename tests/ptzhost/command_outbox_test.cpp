/*
 * Posts parsed commands to a CommandOutbox and compares the texts of what it holds, or hands out,
 * with expected lists. The first test looks at the queue in place through waiting(); the other two
 * close the outbox and then drain it with take(), whose false result marks the end.
 */
#include "ptzhost/command_outbox.h"

#include <gtest/gtest.h>

namespace ptzhost {
namespace {

using ptztools::Command;

std::vector<std::string> waitingTexts(const CommandOutbox& outbox) {
  std::vector<std::string> texts;
  for (const Command& c : outbox.waiting()) texts.push_back(c.text);
  return texts;
}

struct Case {
  const char* name;
  std::vector<std::string> posted;  // one command each
  std::vector<std::string> waiting;
};

TEST(CommandOutbox, AtMostOneMoveWaitsAndNoStopIsDropped) {
  // A new move removes the waiting one and joins at the back: in the sixth row "right" removes
  // "left", then "up" removes "right" and lands after "set-preset 2". Repeated presets merge only
  // when adjacent, so "goto 3" returns after "goto 4".
  const Case cases[] = {
      {"a new direction replaces a waiting one", {"left", "right", "up"}, {"up"}},
      {"lens commands are moves too", {"left", "zoom-tele"}, {"zoom-tele"}},
      {"a stop takes a waiting move's place", {"left", "stop"}, {"stop"}},
      {"a move after a stop waits behind it", {"stop", "left", "right"}, {"stop", "right"}},
      {"stops are all kept", {"stop", "left", "stop", "stop"}, {"stop", "stop", "stop"}},
      {"other commands keep their place and their order",
       {"left", "goto 3", "speed 80 80", "right", "set-preset 2", "up"},
       {"goto 3", "speed 80 80", "set-preset 2", "up"}},
      {"tour commands are never dropped",
       {"tour-stop", "left", "tour-stop"},
       {"tour-stop", "left", "tour-stop"}},
      {"a held preset key waits once",
       {"goto 3", "goto 3", "goto 3", "goto 4", "goto 3"},
       {"goto 3", "goto 4", "goto 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandOutbox outbox;
    // Only the first parsed command is posted, so a string holding two would silently lose the
    // second.
    for (const std::string& words : c.posted)
      outbox.post(ptztools::parseCommandLine(words).value[0]);
    EXPECT_EQ(waitingTexts(outbox), c.waiting);
  }
}

TEST(CommandOutbox, ClosingKeepsOrDropsWhatWaits) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    CommandOutbox outbox;
    outbox.post(ptztools::parseCommandLine("goto 1").value[0]);
    outbox.close(keep);
    outbox.post(ptztools::parseCommandLine("left").value[0]);  // after the close: nothing more
    Command command;
    if (keep) {
      ASSERT_TRUE(outbox.take(command));
      EXPECT_EQ(command.text, "goto 1");
    }
    // With keep true, this shows that "left" was refused after the close; with keep false, also
    // that "goto 1" was discarded.
    EXPECT_FALSE(outbox.take(command));
  }
}

TEST(CommandOutbox, TakesInTheOrderPosted) {
  CommandOutbox outbox;
  std::vector<std::string> taken;
  outbox.post(ptztools::parseCommandLine("goto 1").value[0]);
  outbox.post(ptztools::parseCommandLine("stop").value[0]);
  // Passing true keeps both commands takeable, and the loop below relies on take() returning false
  // once they are out.
  outbox.close(true);
  Command command;
  while (outbox.take(command)) taken.push_back(command.text);
  EXPECT_EQ(taken, (std::vector<std::string>{"goto 1", "stop"}));
}

}  // namespace
}  // namespace ptzhost
