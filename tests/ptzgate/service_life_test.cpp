// What the gateway tells systemd over its life (READY=1 once listening with its lines open, the
// watchdog's pings, STOPPING=1) and its log's lines as the journal takes them.
#include <unistd.h>

#include "managed_gate.h"

namespace gate_testing {
namespace {

TEST_F(ManagedGateTest, ReadyOnceListeningWithTheLinesOpenThenWatchdogPingsAndStopping) {
  ASSERT_TRUE(startGate());
  // The first line on standard output came before READY=1 was sent: listening.
  const auto ready = manager_.until("READY=1");
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, "READY=1\nSTATUS=3 cameras, 2 of 2 lines up");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manager_.next(), "WATCHDOG=1");
  gate_->signal(SIGTERM);
  const auto stopping = manager_.until("STOPPING=1");
  ASSERT_TRUE(stopping);
  EXPECT_EQ(*stopping, "STOPPING=1\nSTATUS=stopping");
  EXPECT_EQ(gate_->wait(10000ms), 0);
}

TEST_F(ManagedGateTest, TheJournalGetsEachLineWithItsPriority) {
  const std::string config = dir_.path() + "/gate.json";
  std::ofstream(config) << configText(linesJson(line(0).pty(), dir_.path() + "/no-such-line"));
  // The shell names its own standard error, the pipe the gateway inherits, as systemd would.
  gate_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"",
                               "sh", PTZGATE_PATH, "--config", config, "--module", PTZ_MODULE_PATH,
                               "--state-dir", dir_.path(), "--wait-for-lines"},
      dir_.path());
  ASSERT_TRUE(gate_->readLine(10000ms));
  const auto ready = manager_.until("READY=1");
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, "READY=1\nSTATUS=3 cameras, 1 of 2 lines up");
  const std::string log = stopGate();
  EXPECT_NE(log.find("<4>cannot open " + dir_.path() + "/no-such-line"), std::string::npos) << log;
  EXPECT_NE(log.find("<6>version "), std::string::npos) << log;
  EXPECT_NE(log.find("<6>stopping (signal 15)"), std::string::npos) << log;
  EXPECT_NE(log.find("<6>stopped\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("ptzgate: "), std::string::npos) << log;
}

}  // namespace
}  // namespace gate_testing
