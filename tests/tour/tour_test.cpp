// The preset tour as the host drives it through codes 161 and 162: the order of the stops and
// their dwells, list replacement while the tour runs, stopping during a wait and while the
// host's transport is stuck, the tour handle, and Release with a tour still running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

#include "driver/pelcod_drv.h"
#include "driver_holder.h"
#include "scratch_dir.h"
#include "tour_helpers.h"

namespace {

using testing_support::FrameBytes;
using testing_support::SentFrame;
using tour::Clock;
using tour::Gate;
using tour::milliseconds;
using tour::msBetween;
using tour::presetOf;
using tour::presets;
using tour::request;
using tour::startTour;
using tour::stopTour;
using tour::tourHandle;

constexpr uint32_t kPort = 5;
constexpr uint32_t kAddress = 1;
// A dwell no test lets run out: the thread is certainly waiting.
constexpr uint8_t kLongDwell = 60;

using testing_support::Driver;
using testing_support::impl;

FrameBytes gotoFrame(uint8_t preset) {
  return {0xFF, kAddress, 0x00, 0x07, 0x00, preset, static_cast<uint8_t>(kAddress + 0x07 + preset)};
}

// Each test in its own working directory (the object reads the speed file from it), with a
// recording transport, and a check at the end that no tour thread is left behind.
class TourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty()) << "no temporary working directory";
    baseline = tour::settledThreadCount();
    drv = make();
    ASSERT_NE(drv, nullptr);
  }

  void TearDown() override {
    if (gate) gate->open();
    drv.reset();
    EXPECT_TRUE(tour::waitForThreadCount(baseline)) << "a tour thread outlived its object";
  }

  Driver make() {
    PtzDrv* d = transport.create(1234);
    if (d != nullptr) d->SetLink(kPort, kAddress, 0);
    return Driver(d);
  }

  // A tour from start to stop: starts `req` on `d`, waits until `count` frames have gone out
  // (within `bound`), stops the tour and keeps when it started and the frames sent until the stop.
  struct Run {
    Clock::time_point started;
    std::vector<SentFrame> frames;
  };
  void runTour(PtzDrv* d, std::vector<uint8_t> req, size_t count, Run* run,
               milliseconds bound = std::chrono::seconds(10)) {
    run->started = Clock::now();
    ASSERT_EQ(startTour(d, req), PTZ_OK);
    ASSERT_TRUE(transport.waitForCount(count, bound))
        << transport.count() << " frames of " << count;
    ASSERT_EQ(stopTour(d), PTZ_OK);
    run->frames = transport.frames();
  }

  // Holds the sender of frame `n` (from 0) inside SendFn for up to `holdFor`.
  void holdFrame(size_t n, milliseconds holdFor) {
    gate = std::make_shared<Gate>(n, holdFor);
    transport.setHook([g = gate](const SentFrame&) { g->onFrame(); });
  }

  testing_support::ScratchWorkingDir dir;
  testing_support::RecordingTransport transport;
  std::shared_ptr<Gate> gate;
  size_t baseline = 0;
  Driver drv;
};

// ---------------------------------------------------------------------------------------------
// The walk.

// Stop 0's dwell runs first and the first move goes to stop 1; stop 0 is commanded only after
// the wrap, and after each frame the thread waits the dwell of the stop just commanded.
TEST_F(TourTest, ThreeStopsStartWithStopOneAndWaitEachDwellAfterItsStop) {
  Run run;
  ASSERT_NO_FATAL_FAILURE(runTour(drv.get(),
                                  request({{1, 10, 20, 1}, {2, 30, 40, 0}, {3, 50, 60, 0}}), 7,
                                  &run, std::chrono::seconds(20)));
  const auto& frames = run.frames;
  const auto started = run.started;
  const std::vector<int> expected = {2, 3, 1, 2, 3, 1, 2};
  std::vector<int> got = presets(frames);
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(frames[i].bytes, gotoFrame(static_cast<uint8_t>(expected[i]))) << "frame " << i;
    EXPECT_EQ(frames[i].port, kPort);
    EXPECT_EQ(frames[i].length, 7u);
    EXPECT_EQ(frames[i].extra, 100u);
  }
  // One second after the start and after each go to preset 1; at once after presets 2 and 3.
  EXPECT_GE(msBetween(started, frames[0].at), 995.0);
  EXPECT_GE(msBetween(frames[2].at, frames[3].at), 995.0);
  EXPECT_GE(msBetween(frames[5].at, frames[6].at), 995.0);
  for (size_t i : {1u, 2u, 4u, 5u}) {
    EXPECT_LT(msBetween(frames[i - 1].at, frames[i].at), 900.0) << "dwell 0 before frame " << i;
  }
}

TEST_F(TourTest, OneStopGoesBackToItsPresetAfterEachDwell) {
  Run run;
  ASSERT_NO_FATAL_FAILURE(
      runTour(drv.get(), request({{7, 0, 0, 1}}), 2, &run, std::chrono::seconds(15)));
  const auto& frames = run.frames;
  EXPECT_EQ(frames[0].bytes, gotoFrame(7));
  EXPECT_EQ(frames[1].bytes, gotoFrame(7));
  EXPECT_GE(msBetween(run.started, frames[0].at), 995.0);
  EXPECT_GE(msBetween(frames[0].at, frames[1].at), 995.0);
}

// With no dwell the next go-to follows as soon as the line could carry it: one frame time (7 bytes
// of 10 bits at 2400 bps, 29.17 ms) from one go-to to the next, never faster.
TEST_F(TourTest, ZeroDwellsSendOneFrameTimeApartUntilStopped) {
  Run run;
  ASSERT_NO_FATAL_FAILURE(
      runTour(drv.get(), request({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}), 20, &run));

  // The thread has ended, so nothing more can come.
  ASSERT_TRUE(tour::waitForThreadCount(baseline));
  const auto got = presets(transport.frames());
  ASSERT_EQ(got.size(), run.frames.size());
  const auto& frames = run.frames;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<int>((i + 1) % 3 + 1)) << "frame " << i;
    // The recording stamps each frame as SendFn is entered.
    if (i > 0) {
      EXPECT_GE(msBetween(frames[i - 1].at, frames[i].at), 29.1) << "frame " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Starting, replacing and refusing.

TEST_F(TourTest, EmptyRequestReturnsTwoAndLeavesARunningTourAlone) {
  auto empty = request({});
  ASSERT_EQ(startTour(drv.get(), empty), PTZ_TOUR_EMPTY);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);
  EXPECT_EQ(impl(drv.get())->tourList, nullptr);
  EXPECT_EQ(transport.count(), 0u);

  auto req = request({{1, 0, 0, 0}, {2, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
  ASSERT_TRUE(transport.waitForCount(10));
  void* const handle = tourHandle(drv.get());
  const TourEntry* const list = impl(drv.get())->tourList;

  ASSERT_EQ(startTour(drv.get(), empty), PTZ_TOUR_EMPTY);
  EXPECT_EQ(tourHandle(drv.get()), handle);
  EXPECT_EQ(impl(drv.get())->tourList, list);
  ASSERT_TRUE(transport.waitForCount(transport.count() + 100));
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);

  const auto got = presets(transport.frames());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], i % 2 == 0 ? 2 : 1) << "frame " << i;
  }
}

// The thread is held inside SendFn on its first frame (stop 1 of a four-stop list) while a new
// list is put in place; its next step reads the new count and either goes on with the new
// stop 2 or wraps to the new stop 0.
TEST_F(TourTest, ReplacementTakesEffectAtTheNextStep) {
  struct Case {
    int newStops;
    int nextPreset;
  };
  const Case cases[] = {{1, 11}, {2, 11}, {3, 13}, {5, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.newStops << " new stops");
    transport.clear();
    Driver d = make();
    holdFrame(0, std::chrono::seconds(10));
    auto first = request({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}});
    ASSERT_EQ(startTour(d.get(), first), PTZ_OK);
    ASSERT_TRUE(gate->waitEntered());

    std::vector<uint8_t> second = {static_cast<uint8_t>(c.newStops)};
    for (int i = 0; i < c.newStops; ++i) {
      const uint8_t stop[] = {static_cast<uint8_t>(11 + i), 0, 0, 0};
      second.insert(second.end(), stop, stop + 4);
    }
    ASSERT_EQ(startTour(d.get(), second), PTZ_OK);
    EXPECT_EQ(impl(d.get())->tourCount, c.newStops);
    gate->open();
    ASSERT_TRUE(transport.waitForCount(3));
    ASSERT_EQ(stopTour(d.get()), PTZ_OK);

    const auto got = presets(transport.frames());
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(got[1], c.nextPreset);
    const int nextIndex = c.nextPreset - 11 + 1;
    EXPECT_EQ(got[2], 11 + (nextIndex < c.newStops ? nextIndex : 0));
  }
}

// A longer list that arrives while the thread waits after stop 1: that wait runs the dwell of the
// old stop 1, the tour goes on with the new stop 2, and the same thread carries on.
TEST_F(TourTest, LongerListDuringAWaitKeepsTheOldDwellAndGoesOnWithNewStopTwo) {
  auto first = request({{1, 0, 0, 0}, {2, 0, 0, 1}, {3, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), first), PTZ_OK);
  ASSERT_TRUE(transport.waitForCount(1));
  void* const handle = tourHandle(drv.get());
  EXPECT_EQ(tour::threadCount(), baseline + 1);

  auto second = request({{11, 0, 0, 0}, {12, 0, 0, 0}, {13, 0, 0, 0}, {14, 0, 0, kLongDwell}});
  ASSERT_EQ(startTour(drv.get(), second), PTZ_OK);
  EXPECT_EQ(tourHandle(drv.get()), handle);
  EXPECT_EQ(tour::threadCount(), baseline + 1);
  ASSERT_TRUE(transport.waitForCount(3));
  EXPECT_EQ(tour::threadCount(), baseline + 1);
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);

  const auto frames = transport.frames();
  EXPECT_EQ(presets(frames), (std::vector<int>{2, 13, 14}));
  // The new stop 1 has dwell 0; the wait that was running belonged to the old stop 1.
  EXPECT_GE(msBetween(frames[0].at, frames[1].at), 995.0);
}

// ---------------------------------------------------------------------------------------------
// Stopping.

TEST_F(TourTest, StopDuringAWaitReturnsPromptlyAndNothingFollows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> req;
    size_t framesBefore;
  };
  const Case cases[] = {
      {"waiting the first dwell", request({{1, 0, 0, kLongDwell}}), 0},
      {"waiting after a step", request({{1, 0, 0, 0}, {2, 0, 0, kLongDwell}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.clear();
    Driver d = make();
    std::vector<uint8_t> req = c.req;
    ASSERT_EQ(startTour(d.get(), req), PTZ_OK);
    ASSERT_TRUE(transport.waitForCount(c.framesBefore));

    const auto before = Clock::now();
    ASSERT_EQ(stopTour(d.get()), PTZ_OK);
    EXPECT_LT(msBetween(before, Clock::now()), 500.0);
    EXPECT_EQ(tourHandle(d.get()), nullptr);
    EXPECT_EQ(impl(d.get())->tourList, nullptr);
    EXPECT_EQ(impl(d.get())->tourCount, 0);
    ASSERT_TRUE(tour::waitForThreadCount(baseline));
    EXPECT_EQ(transport.count(), c.framesBefore);
  }
}

TEST_F(TourTest, StopWithoutATourAndASecondStopDoNothing) {
  EXPECT_EQ(stopTour(drv.get()), PTZ_OK);
  auto req = request({{1, 0, 0, kLongDwell}});
  ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);
  EXPECT_EQ(stopTour(drv.get()), PTZ_OK);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);
  EXPECT_EQ(impl(drv.get())->tourList, nullptr);
  EXPECT_EQ(impl(drv.get())->lastCommand.load(), PTZ_STOP);
  EXPECT_EQ(transport.count(), 0u);
}

// A host that shuts down releases its cameras one after another; each stop ends as soon as its
// thread does, with no fixed pause of its own (200 such pauses of 10 ms would take 2 s).
TEST_F(TourTest, ReleasingManyTouringObjectsOneAfterAnotherTakesNoPauseEach) {
  constexpr size_t kObjects = 200;
  std::vector<Driver> objects;
  for (size_t i = 0; i < kObjects; ++i) {
    objects.push_back(make());
    auto req = request({{1, 0, 0, kLongDwell}});
    ASSERT_EQ(startTour(objects.back().get(), req), PTZ_OK);
  }
  const auto before = Clock::now();
  for (Driver& d : objects) d.reset();
  EXPECT_LT(msBetween(before, Clock::now()), 1000.0);
  ASSERT_TRUE(tour::waitForThreadCount(baseline));
  EXPECT_EQ(transport.count(), 0u);
}

// A host thread that watches the tour handle while another starts and stops tours reads it with
// an atomic load, as the header says; the module's own stores are atomic too, so the thread
// sanitizer sees no race.
TEST_F(TourTest, TheTourHandleCanBeWatchedFromAnotherThread) {
  std::atomic<bool> done{false};
  size_t seenSet = 0;
  std::thread watcher([&] {
    while (!done.load()) {
      if (tourHandle(drv.get()) != nullptr) ++seenSet;
    }
  });
  for (int round = 0; round < 50; ++round) {
    auto req = request({{1, 0, 0, kLongDwell}});
    ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
    ASSERT_EQ(stopTour(drv.get()), PTZ_OK);
  }
  done = true;
  watcher.join();
  EXPECT_EQ(tourHandle(drv.get()), nullptr);
  ::testing::Test::RecordProperty("handle_seen_set", static_cast<int>(seenSet));
}

TEST_F(TourTest, ReleaseEndsARunningTourBeforeTheObjectGoes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> req;
  };
  const Case cases[] = {
      {"sending back to back", request({{1, 0, 0, 0}, {2, 0, 0, 0}})},
      {"waiting", request({{1, 0, 0, 0}, {2, 0, 0, kLongDwell}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.clear();
    Driver d = make();
    std::vector<uint8_t> req = c.req;
    ASSERT_EQ(startTour(d.get(), req), PTZ_OK);
    ASSERT_TRUE(transport.waitForCount(1));

    const auto before = Clock::now();
    d.reset();
    EXPECT_LT(msBetween(before, Clock::now()), 500.0);
    const size_t atRelease = transport.count();
    ASSERT_TRUE(tour::waitForThreadCount(baseline));
    EXPECT_EQ(transport.count(), atRelease);
  }
}

// ---------------------------------------------------------------------------------------------
// The host after a tour step.

TEST_F(TourTest, HostCommandsAfterATourStepUseThatStopsSpeedsAndAPlainStop) {
  // Set preset 5 first: a stop right after it would send "set preset 0" instead.
  ASSERT_EQ(drv->Control(PTZ_CAMERA_FUNCTION_9, nullptr, 0), PTZ_OK);
  Run run;
  ASSERT_NO_FATAL_FAILURE(
      runTour(drv.get(), request({{1, 50, 50, 0}, {2, 10, 100, kLongDwell}}), 2, &run));

  uint16_t speed = 0;
  memcpy(&speed, drv->GetParamPtr(PTZ_PARAM_SPEED, 0), sizeof speed);
  EXPECT_EQ(speed, 10 | 100 << 8);
  EXPECT_EQ(impl(drv.get())->lastCommand.load(), PTZ_GOTO_PRESET);

  ASSERT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);
  ASSERT_EQ(drv->Control(PTZ_RIGHT, nullptr, 0), PTZ_OK);
  const auto frames = transport.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].bytes, gotoFrame(2));
  EXPECT_EQ(frames[2].bytes, (FrameBytes{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // Pan 10 and tilt 100 on the host's scale are Pelco-D speeds 7 and 63.
  EXPECT_EQ(frames[3].bytes, (FrameBytes{0xFF, 0x01, 0x00, 0x02, 0x07, 0x3F, 0x49}));

  // A stop's speeds are not stored for the camera.
  struct stat st;
  EXPECT_NE(stat("ini/PTZ.ini", &st), 0);
}

TEST_F(TourTest, TourHandleIsSetExactlyFromAStartToItsStop) {
  void* const slot = drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);

  auto empty = request({});
  ASSERT_EQ(startTour(drv.get(), empty), PTZ_TOUR_EMPTY);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);

  auto req = request({{1, 0, 0, kLongDwell}});
  ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
  void* const handle = tourHandle(drv.get());
  EXPECT_NE(handle, nullptr);
  auto other = request({{2, 0, 0, kLongDwell}, {3, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), other), PTZ_OK);
  EXPECT_EQ(tourHandle(drv.get()), handle);

  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);
  ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
  EXPECT_NE(tourHandle(drv.get()), nullptr);
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);
  EXPECT_EQ(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0), slot);
}

// ---------------------------------------------------------------------------------------------
// A transport that does not return: the stop gives up after its bound, and the thread left
// inside SendFn finishes on its own without sending again or touching freed memory.

TEST_F(TourTest, StopWhileTheTransportIsStuckReturnsAfterItsBound) {
  holdFrame(0, std::chrono::seconds(3));
  auto req = request({{1, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
  ASSERT_TRUE(gate->waitEntered());

  const auto before = Clock::now();
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);
  const double took = msBetween(before, Clock::now());
  EXPECT_GE(took, 900.0);
  EXPECT_LT(took, 1500.0);
  const size_t atStop = transport.count();
  EXPECT_EQ(atStop, 1u);
  EXPECT_EQ(tourHandle(drv.get()), nullptr);
  EXPECT_EQ(impl(drv.get())->tourList, nullptr);

  // The transport returns after its three seconds; the thread must then end without a frame.
  ASSERT_TRUE(gate->waitLeft());
  ASSERT_TRUE(tour::waitForThreadCount(baseline));
  EXPECT_EQ(transport.count(), atStop);
}

// However the host ends the object while its tour thread is stuck inside SendFn (stop then
// Release, Release alone, or a delete through the virtual destructor), it returns within the
// stop's bound, the memory is the host's no longer, and the thread left behind finishes on its own
// without sending again or touching the freed object (the address sanitizer sees any such touch).
TEST_F(TourTest, EveryWayOutReturnsWithinTheBoundWhileTheTransportIsStuck) {
  enum class WayOut { StopThenRelease, Release, Delete };
  for (const WayOut way : {WayOut::StopThenRelease, WayOut::Release, WayOut::Delete}) {
    SCOPED_TRACE(way == WayOut::StopThenRelease ? "stop, then Release"
                 : way == WayOut::Release       ? "Release does the stop"
                                                : "delete through the virtual destructor");
    transport.clear();
    Driver d = make();
    holdFrame(0, std::chrono::seconds(10));
    auto req = request({{1, 0, 0, 0}});
    ASSERT_EQ(startTour(d.get(), req), PTZ_OK);
    ASSERT_TRUE(gate->waitEntered());

    const auto before = Clock::now();
    if (way == WayOut::StopThenRelease) {
      ASSERT_EQ(stopTour(d.get()), PTZ_OK);
    }
    if (way == WayOut::Delete) {
      delete d.release();
    } else {
      d.reset();
    }
    EXPECT_LT(msBetween(before, Clock::now()), 1500.0);
    EXPECT_EQ(tour::threadCount(), baseline + 1) << "the thread is still inside SendFn";

    gate->open();
    ASSERT_TRUE(gate->waitLeft());
    ASSERT_TRUE(tour::waitForThreadCount(baseline));
    EXPECT_EQ(transport.count(), 1u);
  }
}

// The thread given up by a stuck stop records nothing when SendFn finally returns: the host's own
// commands since the stop stay what the next speed change and stop follow.
TEST_F(TourTest, StragglerLeavesTheLastCommandToTheHost) {
  holdFrame(0, std::chrono::seconds(10));
  auto req = request({{1, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), req), PTZ_OK);
  ASSERT_TRUE(gate->waitEntered());
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);

  ASSERT_EQ(drv->Control(PTZ_LEFT, nullptr, 0), PTZ_OK);
  gate->open();
  ASSERT_TRUE(gate->waitLeft());
  ASSERT_TRUE(tour::waitForThreadCount(baseline));
  EXPECT_EQ(impl(drv.get())->lastCommand.load(), PTZ_LEFT);

  // The speed change still finds the move it must repeat.
  transport.clear();
  uint8_t speed[2] = {100, 100};
  ASSERT_EQ(drv->Control(PTZ_SET_SPEED, speed, 0), PTZ_OK);
  const auto frames = transport.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, (FrameBytes{0xFF, kAddress, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(frames[1].bytes, (FrameBytes{0xFF, kAddress, 0x00, 0x04, 0x3F, 0x3F, 0x83}));
}

TEST_F(TourTest, NewTourAfterAStuckStopIsNotDisturbedByTheStraggler) {
  holdFrame(0, std::chrono::seconds(10));
  auto first = request({{1, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), first), PTZ_OK);
  ASSERT_TRUE(gate->waitEntered());
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);

  auto second = request({{21, 0, 0, 0}, {22, 0, 0, 0}});
  ASSERT_EQ(startTour(drv.get(), second), PTZ_OK);
  EXPECT_NE(tourHandle(drv.get()), nullptr);
  ASSERT_TRUE(transport.waitForCount(11));

  // Let the old thread out of SendFn while the new tour runs.
  gate->open();
  ASSERT_TRUE(gate->waitLeft());
  ASSERT_TRUE(tour::waitForThreadCount(baseline + 1));
  ASSERT_TRUE(transport.waitForCount(transport.count() + 20));
  ASSERT_EQ(stopTour(drv.get()), PTZ_OK);
  ASSERT_TRUE(tour::waitForThreadCount(baseline));

  const auto got = presets(transport.frames());
  EXPECT_EQ(got[0], 1);
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_EQ(got[i], i % 2 == 1 ? 22 : 21) << "frame " << i;
  }
}

}  // namespace
