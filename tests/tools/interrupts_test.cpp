// The signal policy, in a process of its own for each case (a death test): the signals are real,
// sent to the process as `kill` or a terminal would.
#include "common/interrupts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ptztools {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds; ends the process with 99 (a failure the death test reports) when it
// does not within a generous bound.
template <typename Done>
void waitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) std::_Exit(99);
    std::this_thread::sleep_for(1ms);
  }
}

// Sends `sig` to this process and waits until the watcher has taken it, so that two signals in a
// row are two signals and not one pending signal.
void signalAndWait(const Interrupts& interrupts, int sig) {
  const int before = interrupts.signalsTaken();
  kill(getpid(), sig);
  waitFor([&] { return interrupts.signalsTaken() > before; });
}

class InterruptsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterruptsDeathTest, ASecondSignalWithinTheBoundLetsTheShutdownFinish) {
  EXPECT_EXIT(
      {
        Interrupts interrupts(60s);
        Interrupts::LastResort lastResort(interrupts, [] { std::fputs("last resort\n", stderr); });
        signalAndWait(interrupts, SIGTERM);
        if (interrupts.sleepFor(10s)) std::_Exit(98);  // the wait must end at the signal
        signalAndWait(interrupts, SIGINT);
        std::fputs("shutdown finished\n", stderr);
        std::_Exit(interrupts.signal());  // the first signal is the one that counts
      },
      ::testing::ExitedWithCode(SIGTERM), "^shutdown finished\n$");
}

TEST_F(InterruptsDeathTest, AThirdSignalForcesTheExitAfterTheLastResort) {
  EXPECT_EXIT(
      {
        Interrupts interrupts(60s);
        Interrupts::LastResort lastResort(interrupts, [] { std::fputs("last resort\n", stderr); });
        signalAndWait(interrupts, SIGTERM);
        signalAndWait(interrupts, SIGTERM);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(10s);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^last resort\n$");
}

TEST_F(InterruptsDeathTest, ASecondSignalAfterTheBoundForcesTheExit) {
  EXPECT_EXIT(
      {
        Interrupts interrupts(50ms);
        Interrupts::LastResort lastResort(interrupts, [] { std::fputs("last resort\n", stderr); });
        signalAndWait(interrupts, SIGHUP);
        std::this_thread::sleep_for(200ms);  // a shutdown that takes longer than its bound
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(10s);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "^last resort\n$");
}

TEST_F(InterruptsDeathTest, ALastResortThatHangsDoesNotKeepTheProcessAlive) {
  EXPECT_EXIT(
      {
        Interrupts interrupts(60s);
        Interrupts::LastResort lastResort(interrupts, [] {
          std::fputs("stuck\n", stderr);
          std::this_thread::sleep_for(60s);  // a write to a line that never returns
        });
        for (int i = 0; i < 2; ++i) signalAndWait(interrupts, SIGTERM);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(10s);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^stuck\n$");
}

}  // namespace
}  // namespace ptztools
