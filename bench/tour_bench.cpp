// How closely the preset tour keeps its times:
//   - dwell error: from the end of a one-second dwell (measured from the moment the previous
//     frame's SendFn returned, where the thread begins to wait) to the next go-to-preset frame,
//     minus the 1000 ms of the dwell;
//   - stopTour while the tour thread waits in a dwell (the stop ends as the thread does);
//   - releasing N touring objects one after another, as a host that shuts down does;
//   - stopTour while the thread is stuck inside the host's SendFn (it gives up after 1000 ms);
//   - the step of a tour whose dwells are all 0, from one go-to frame to the next, with a
//     transport that returns at once and with one that paces the line itself (holds each frame
//     for its 29.17 ms): the tour keeps one frame time between go-tos and adds none of its own
//     to a transport that already does.
// Each is reported through manual time; run with --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording_transport.h"
#include "tour_helpers.h"

namespace {

using testing_support::RecordingTransport;
using testing_support::SentFrame;
using tour::Clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Stamps the moment each SendFn call returns to the driver (the hook runs last inside it).
struct ReturnStamps {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
};

void BM_DwellError(benchmark::State& state) {
  RecordingTransport transport;
  auto stamps = std::make_shared<ReturnStamps>();
  transport.setHook([stamps](const SentFrame&) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(stamps->mutex);
    stamps->at.push_back(now);
  });
  PtzDrv* drv = transport.create(1);
  auto req = tour::request({{1, 0, 0, 1}});
  tour::startTour(drv, req);
  if (!transport.waitForCount(1, std::chrono::seconds(5))) state.SkipWithError("no first frame");

  size_t n = 1;
  for (auto _ : state) {
    if (!transport.waitForCount(n + 1, std::chrono::seconds(5))) {
      state.SkipWithError("no frame after a dwell");
      break;
    }
    const Clock::time_point frameAt = transport.frames()[n].at;
    Clock::time_point dwellStart;
    {
      std::lock_guard<std::mutex> lock(stamps->mutex);
      dwellStart = stamps->at[n - 1];
    }
    state.SetIterationTime(seconds(frameAt - dwellStart - std::chrono::seconds(1)));
    ++n;
  }
  tour::stopTour(drv);
  drv->Release();
}
BENCHMARK(BM_DwellError)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4);

void BM_StopWhileWaiting(benchmark::State& state) {
  RecordingTransport transport;
  PtzDrv* drv = transport.create(1);
  auto req = tour::request({{1, 0, 0, 0}, {2, 0, 0, 60}});
  size_t n = 0;
  for (auto _ : state) {
    tour::startTour(drv, req);
    // After its first frame the thread goes into the 60 s dwell.
    if (!transport.waitForCount(++n, std::chrono::seconds(5))) {
      state.SkipWithError("no frame");
      break;
    }
    const auto before = Clock::now();
    tour::stopTour(drv);
    state.SetIterationTime(seconds(Clock::now() - before));
  }
  drv->Release();
}
BENCHMARK(BM_StopWhileWaiting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Arg: how many objects, each with a tour waiting in a long dwell, are released one after another.
void BM_ReleaseTouringObjects(benchmark::State& state) {
  RecordingTransport transport;
  auto req = tour::request({{1, 0, 0, 60}});
  std::vector<PtzDrv*> objects(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (PtzDrv*& drv : objects) {
      drv = transport.create(1);
      if (drv == nullptr || tour::startTour(drv, req) != PTZ_OK) {
        state.SkipWithError("no tour");
        return;
      }
    }
    // Every thread into its dwell, as in a host whose tours have been running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = Clock::now();
    for (PtzDrv* drv : objects) drv->Release();
    state.SetIterationTime(seconds(Clock::now() - before));
  }
  if (transport.count() != 0) state.SkipWithError("a frame went out");
}

// The baseline: as many plain threads, each waiting on a condition variable of its own, told to
// end and joined one after another.
void BM_ReleasePlainThreads(benchmark::State& state) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::thread thread;
  };
  for (auto _ : state) {
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int64_t i = 0; i < state.range(0); ++i) {
      waiters.push_back(std::make_unique<Waiter>());
      Waiter* w = waiters.back().get();
      w->thread = std::thread([w] {
        std::unique_lock<std::mutex> lock(w->mutex);
        w->changed.wait_for(lock, std::chrono::seconds(60), [w] { return w->stop; });
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = Clock::now();
    for (auto& w : waiters) {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop = true;
      }
      w->changed.notify_one();
      w->thread.join();
    }
    state.SetIterationTime(seconds(Clock::now() - before));
  }
}
BENCHMARK(BM_ReleaseTouringObjects)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_ReleasePlainThreads)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_StopWhileTransportStuck(benchmark::State& state) {
  RecordingTransport transport;
  PtzDrv* drv = transport.create(1);
  auto req = tour::request({{1, 0, 0, 0}});
  const size_t baseline = tour::settledThreadCount();
  for (auto _ : state) {
    auto gate = std::make_shared<tour::Gate>(0, std::chrono::seconds(10));
    transport.setHook([gate](const SentFrame&) { gate->onFrame(); });
    tour::startTour(drv, req);
    if (!gate->waitEntered()) {
      state.SkipWithError("the thread never reached SendFn");
      break;
    }
    const auto before = Clock::now();
    tour::stopTour(drv);
    state.SetIterationTime(seconds(Clock::now() - before));
    // Let the left-behind thread out and wait for it to end before the next round.
    gate->open();
    if (!gate->waitLeft() || !tour::waitForThreadCount(baseline)) {
      state.SkipWithError("the stuck thread did not end");
      break;
    }
  }
  transport.setHook(nullptr);
  drv->Release();
}
BENCHMARK(BM_StopWhileTransportStuck)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Arg: how long the transport holds each frame, in microseconds.
void BM_ZeroDwellStep(benchmark::State& state) {
  RecordingTransport transport;
  const auto hold = std::chrono::microseconds(state.range(0));
  if (hold.count() != 0) {
    transport.setHook([hold](const SentFrame&) { std::this_thread::sleep_for(hold); });
  }
  PtzDrv* drv = transport.create(1);
  auto req = tour::request({{1, 0, 0, 0}, {2, 0, 0, 0}});
  tour::startTour(drv, req);
  size_t n = 1;
  if (!transport.waitForCount(n, std::chrono::seconds(5))) state.SkipWithError("no first frame");
  for (auto _ : state) {
    if (!transport.waitForCount(n + 1, std::chrono::seconds(5))) {
      state.SkipWithError("no next frame");
      break;
    }
    const auto frames = transport.frames();
    state.SetIterationTime(seconds(frames[n].at - frames[n - 1].at));
    ++n;
  }
  tour::stopTour(drv);
  drv->Release();
}
BENCHMARK(BM_ZeroDwellStep)
    ->Arg(0)
    ->Arg(29167)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
