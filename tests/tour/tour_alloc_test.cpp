// A tour start that runs out of memory. The module allocates with new (std::nothrow); this
// program replaces those two operators so that a test can make them fail on demand, and checks
// that every failed start reports itself, leaves no thread behind and leaks nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>

#include "driver/pelcod_drv.h"
#include "driver_holder.h"
#include "scratch_dir.h"
#include "tour_helpers.h"

namespace {

std::atomic<bool> gFailArrays{false};
// Single-object nothrow allocations to let through before one fails; -1: none fails.
std::atomic<int> gObjectFailAt{-1};

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailArrays.load()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  int left = gObjectFailAt.load();
  while (left >= 0 && !gObjectFailAt.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using tour::request;
using tour::startTour;
using tour::stopTour;
using tour::tourHandle;

using testing_support::impl;

class TourAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    baseline = tour::settledThreadCount();
  }
  void TearDown() override {
    gFailArrays = false;
    gObjectFailAt = -1;
    EXPECT_TRUE(tour::waitForThreadCount(baseline));
  }

  testing_support::ScratchWorkingDir dir;
  testing_support::RecordingTransport transport;
  size_t baseline = 0;
};

TEST_F(TourAllocTest, ListThatCannotBeCopiedReturnsThreeAndChangesNothing) {
  PtzDrv* drv = transport.create(1);
  ASSERT_NE(drv, nullptr);
  auto req = request({{1, 0, 0, 0}, {2, 0, 0, 60}});

  gFailArrays = true;
  EXPECT_EQ(startTour(drv, req), PTZ_TOUR_FAILED);
  gFailArrays = false;
  EXPECT_EQ(tourHandle(drv), nullptr);
  EXPECT_EQ(impl(drv)->tourList, nullptr);
  EXPECT_EQ(impl(drv)->tourCount, 0);
  EXPECT_EQ(tour::threadCount(), baseline);

  // A running tour keeps its list and its thread.
  ASSERT_EQ(startTour(drv, req), PTZ_OK);
  ASSERT_TRUE(transport.waitForCount(1));
  void* const handle = tourHandle(drv);
  const TourEntry* const list = impl(drv)->tourList;
  auto other = request({{7, 0, 0, 0}, {8, 0, 0, 0}, {9, 0, 0, 0}});
  gFailArrays = true;
  EXPECT_EQ(startTour(drv, other), PTZ_TOUR_FAILED);
  gFailArrays = false;
  EXPECT_EQ(tourHandle(drv), handle);
  EXPECT_EQ(impl(drv)->tourList, list);
  EXPECT_EQ(impl(drv)->tourCount, 2);
  EXPECT_EQ(tour::threadCount(), baseline + 1);

  drv->Release();
  EXPECT_EQ(transport.count(), 1u);
}

// Fails the first, second, ... allocation of a tour start in turn (one failure per start), until
// a start needs no more allocations than that: the run's record, its stop event, the thread's
// start record. A start that cannot get its thread going (also for want of its stop event, which
// alone could end it) returns 3 with no thread and no handle, and its list stays installed until
// the stop frees it; a start that returns 0 runs and sends.
TEST_F(TourAllocTest, EveryFailedStartReportsItselfAndLeavesNoThread) {
  bool sawFailure = false;
  bool ran = false;
  for (int failAt = 0; failAt < 16 && !ran; ++failAt) {
    SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " fails");
    transport.clear();
    PtzDrv* drv = transport.create(1);
    ASSERT_NE(drv, nullptr);
    auto req = request({{1, 0, 0, 0}, {2, 0, 0, 0}});

    gObjectFailAt = failAt;
    const int32_t result = startTour(drv, req);
    gObjectFailAt = -1;

    if (result == PTZ_TOUR_FAILED) {
      sawFailure = true;
      EXPECT_EQ(tourHandle(drv), nullptr);
      EXPECT_EQ(impl(drv)->tourStopEvent, nullptr);
      EXPECT_EQ(impl(drv)->tourCount, 2);
      EXPECT_TRUE(tour::waitForThreadCount(baseline));
      EXPECT_EQ(stopTour(drv), PTZ_OK);
      EXPECT_EQ(impl(drv)->tourList, nullptr);
      EXPECT_EQ(transport.count(), 0u);
    } else {
      ASSERT_EQ(result, PTZ_OK);
      EXPECT_NE(tourHandle(drv), nullptr);
      EXPECT_TRUE(transport.waitForCount(1)) << "a start that reports success never sent";
      ran = true;
      EXPECT_EQ(stopTour(drv), PTZ_OK);
      EXPECT_EQ(tourHandle(drv), nullptr);
    }
    drv->Release();
    EXPECT_TRUE(tour::waitForThreadCount(baseline));
  }
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(ran);
}

}  // namespace
