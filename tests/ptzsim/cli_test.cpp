// ptzsim's command line: the same option forms as ptzhost, and the faults that have no meaning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "child_process.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::jsonNumber;
using tools_testing::jsonText;
using tools_testing::ScratchDir;
using namespace std::chrono_literals;

struct SimFault {
  std::vector<std::string> args;
  // The whole error output, final newline included, since it is compared for equality.
  const char* message;
};

TEST(SimulatorCommandLine, FaultsAreUsageErrors) {
  const SimFault cases[] = {
      {{"--pty", "--baud", "9600"}, "ptzsim: --baud is for a DEVICE, not for --pty (try --help)\n"},
      {{"--pty", "--json=1"}, "ptzsim: option --json takes no value (try --help)\n"},
      {{"--pty=yes"}, "ptzsim: option --pty takes no value (try --help)\n"},
      {{"--pty", "--address=300"},
       "ptzsim: bad value for --address '300' (0 to 255) (try --help)\n"},
      {{"--pty", "--address"}, "ptzsim: option --address needs a value (try --help)\n"},
  };
  for (const SimFault& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    std::vector<std::string> argv = {PTZSIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess sim(argv, dir.path());
    // No signal is sent: a fault has to end the run by itself, with status 2.
    EXPECT_EQ(sim.wait(10s), 2);
    EXPECT_EQ(sim.errors(), c.message);
  }
}

TEST(SimulatorCommandLine, TakesAnOptionsValueAfterAnEqualsSign) {
  ScratchDir dir;
  ChildProcess sim({PTZSIM_PATH, "--pty", "--json", "--address=2"}, dir.path());
  // The first JSON line names the pseudo-terminal, so it has to be read before anything can be
  // sent.
  const std::optional<std::string> first = sim.readLine(10s);
  ASSERT_TRUE(first.has_value());
  const std::string pty = jsonText(*first, "path").value_or("");
  ASSERT_FALSE(pty.empty()) << *first;
  // The frames differ in address and so in checksum: 1 + 7 + 5 = 0x0D, 2 + 7 + 5 = 0x0E.
  const uint8_t frames[] = {0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D,   // go to 5, address 1
                            0xFF, 0x02, 0x00, 0x07, 0x00, 0x05, 0x0E};  // go to 5, address 2
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, frames, sizeof frames), static_cast<ssize_t>(sizeof frames));
  close(fd);
  std::optional<std::string> line;
  // Two lines are awaited before the signal; otherwise SIGTERM could arrive before the simulator
  // had read both frames.
  int seen = 0;
  while (seen < 2 && (line = sim.readLine(10s))) ++seen;
  sim.signal(SIGTERM);
  // Reading on to the end of the output leaves the last line here, which holds the totals.
  std::string summary;
  while ((line = sim.readLine(10s))) summary = *line;
  EXPECT_EQ(sim.wait(10s), 0);
  // With --address=2 just the second frame counts; the one for address 1 goes into the ignored
  // total.
  EXPECT_EQ(jsonNumber(summary, "frames"), 1.0) << summary;
  EXPECT_EQ(jsonNumber(summary, "ignored"), 1.0) << summary;
}

}  // namespace
