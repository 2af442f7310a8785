// The pieces of the platform layer the tour stands on: the manual-reset stop event and its
// waits, the tour thread with its bounded join, and what becomes of a thread that is not
// stopped in time (it runs on to its own end, on every platform).
#include <gtest/gtest.h>

#include <atomic>

#include "platform/threads.h"
#include "tour_helpers.h"

namespace {

using platform::WaitResult;
using tour::Clock;
using tour::msBetween;

struct Event {
  Event() : handle(platform::createEvent()) {}
  ~Event() { platform::closeEvent(handle); }
  platform::EventHandle handle;
};

TEST(TourPlatform, StopEventStartsUnsignalledAndStaysSignalledOnceSet) {
  Event e;
  ASSERT_NE(e.handle, nullptr);
  EXPECT_EQ(platform::waitEvent(e.handle, 0), WaitResult::TimedOut);
  const auto before = Clock::now();
  EXPECT_EQ(platform::waitEvent(e.handle, 50), WaitResult::TimedOut);
  EXPECT_GE(msBetween(before, Clock::now()), 50.0);

  platform::signalEvent(e.handle);
  // Reset by hand only: every later wait sees it, at once.
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(platform::waitEvent(e.handle, 10000), WaitResult::Signalled);
    EXPECT_LT(msBetween(start, Clock::now()), 500.0);
  }
}

TEST(TourPlatform, WaitWithoutAnEventFails) {
  EXPECT_EQ(platform::waitEvent(nullptr, 0), WaitResult::Failed);
  EXPECT_EQ(platform::waitEvent(nullptr, 1000), WaitResult::Failed);
}

// What the thread signals and waits on; each thread below runs `waitThenMark`.
struct Shared {
  Event started;
  Event release;
  std::atomic<bool> finished{false};
};

uint32_t waitThenMark(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  platform::signalEvent(s->started.handle);
  platform::waitEvent(s->release.handle, 60000);
  s->finished = true;
  return 0;
}

TEST(TourPlatform, SignalEndsAnotherThreadsWaitAndTheJoinSeesItEnd) {
  const size_t baseline = tour::settledThreadCount();
  Shared s;
  platform::ThreadHandle t = platform::startThread(&waitThenMark, &s);
  ASSERT_NE(t, nullptr);
  // Started at once, without a further call.
  ASSERT_EQ(platform::waitEvent(s.started.handle, 10000), WaitResult::Signalled);
  EXPECT_FALSE(platform::joinThread(t, 20));
  EXPECT_FALSE(s.finished);

  const auto before = Clock::now();
  platform::signalEvent(s.release.handle);
  EXPECT_TRUE(platform::joinThread(t, 10000));
  EXPECT_LT(msBetween(before, Clock::now()), 500.0);
  EXPECT_TRUE(s.finished);
  EXPECT_TRUE(tour::waitForThreadCount(baseline));
}

// A thread that is given up is never killed: it runs to its own end and takes what is left of its
// state with it.
TEST(TourPlatform, AbandonedThreadRunsOnToItsOwnEnd) {
  const size_t baseline = tour::settledThreadCount();
  Shared s;
  platform::ThreadHandle t = platform::startThread(&waitThenMark, &s);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(platform::waitEvent(s.started.handle, 10000), WaitResult::Signalled);
  const auto before = Clock::now();
  EXPECT_FALSE(platform::joinThread(t, 100));
  EXPECT_GE(msBetween(before, Clock::now()), 99.0) << "the join gave up before its bound";
  platform::abandonThread(t);
  EXPECT_EQ(tour::threadCount(), baseline + 1);

  platform::signalEvent(s.release.handle);
  ASSERT_TRUE(tour::waitForThreadCount(baseline));
  EXPECT_TRUE(s.finished);
}

}  // namespace
