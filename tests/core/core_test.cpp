// The signal policy, in a process of its own for each case (a death test): the signals are real,
// sent to the process as `kill` or a terminal would.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/core.h"

namespace ptztools {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds; ends the process with 99 (a failure the death test reports) when it
// does not within a generous bound.
template <typename Done>
void waitFor(Done done) {
  const auto deadline = Clock::now() + 10s;
  while (!done()) {
    if (Clock::now() > deadline) std::_Exit(99);
    std::this_thread::sleep_for(1ms);
  }
}

// Sends `sig` to this process and waits until the loop has taken it, so that two signals in a
// row are two signals and not one pending signal.
void signalAndWait(const Loop& loop, int sig) {
  const int before = loop.signalsTaken();
  kill(getpid(), sig);
  waitFor([&] { return loop.signalsTaken() > before; });
}

void sayLastResort() { std::fputs("last resort\n", stderr); }

class LoopDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoopDeathTest, TheFirstSignalIsAnEventOnTheLoopAndASecondLetsTheShutdownFinish) {
  EXPECT_EXIT(
      {
        Loop loop(60s);
        loop.setLastResort(sayLastResort);
        int seen = 0;
        loop.onInterrupt([&](int sig) {
          seen = sig;
          loop.stop();
        });
        Timer never(loop.io());
        never.expires_after(10s);
        never.async_wait([](const boost::system::error_code& e) {
          if (!e) std::_Exit(98);  // the loop must have ended at the signal
        });
        std::thread([] {
          std::this_thread::sleep_for(20ms);
          kill(getpid(), SIGTERM);
        }).detach();
        loop.run();
        if (seen != SIGTERM) std::_Exit(97);
        signalAndWait(loop, SIGINT);
        std::fputs("shutdown finished\n", stderr);
        std::_Exit(loop.signal());  // the first signal is the one that counts
      },
      ::testing::ExitedWithCode(SIGTERM), "^shutdown finished\n$");
}

// A daemon's reload: SIGHUP goes to its handler on the loop, as often as it comes, and the tool
// goes on; once the handler is gone, SIGHUP ends the tool as any other signal.
TEST_F(LoopDeathTest, AHangUpIsAskedToRereadWhileAHandlerIsSet) {
  EXPECT_EXIT(
      {
        Loop loop(60s);
        int rereads = 0;
        loop.onInterrupt([&](int) { loop.stop(); });
        loop.onReread([&] {
          if (++rereads < 3) {
            kill(getpid(), SIGHUP);
            return;
          }
          asio::post(loop.io(), [&] {  // not from inside the handler it replaces
            loop.onReread(nullptr);
            kill(getpid(), SIGHUP);
          });
        });
        Timer never(loop.io());  // the loop's work until the last hang-up ends it
        never.expires_after(10s);
        never.async_wait([](const boost::system::error_code& e) {
          if (!e) std::_Exit(98);
        });
        std::thread([] { kill(getpid(), SIGHUP); }).detach();
        loop.run();
        std::fprintf(stderr, "%d rereads, then signal %d\n", rereads, loop.signal());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^3 rereads, then signal 1\n$");
}

TEST_F(LoopDeathTest, AThirdSignalForcesTheExitAfterTheLastResort) {
  EXPECT_EXIT(
      {
        Loop loop(60s);
        loop.setLastResort(sayLastResort);
        signalAndWait(loop, SIGTERM);
        signalAndWait(loop, SIGTERM);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(10s);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^last resort\n$");
}

TEST_F(LoopDeathTest, AShutdownThatOverrunsItsBoundIsForcedToEnd) {
  for (const bool second : {false, true}) {
    EXPECT_EXIT(
        {
          Loop loop(50ms);
          loop.setLastResort(sayLastResort);
          signalAndWait(loop, SIGHUP);
          // A shutdown stuck in the module or in a line that holds off, with or without a
          // second signal after the bound.
          std::this_thread::sleep_for(200ms);
          if (second) kill(getpid(), SIGINT);
          std::this_thread::sleep_for(10s);
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(128 + SIGHUP), "^last resort\n$");
  }
}

TEST_F(LoopDeathTest, ALastResortThatHangsDoesNotKeepTheProcessAlive) {
  EXPECT_EXIT(
      {
        Loop loop(60s);
        loop.setLastResort([] {
          std::fputs("stuck\n", stderr);
          std::this_thread::sleep_for(60s);  // a write to a line that never returns
        });
        for (int i = 0; i < 2; ++i) signalAndWait(loop, SIGTERM);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(10s);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^stuck\n$");
}

}  // namespace
}  // namespace ptztools
