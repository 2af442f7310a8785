// Many threads on one driver object, and many objects with tours, under load. The transport checks
// every frame as it arrives and counts it by the object (its port), by the kind of command and by
// the thread that sent it; each host thread counts what each of its own calls sent. At the end
// the two sides must agree exactly:
//   - every call of a host thread sent exactly the frames its code calls for: one frame for a move
//     or a stop; for a speed change either nothing or a stop followed by one of the four plain
//     moves (which of the two depends on the last command at the moment of the change, which other
//     threads race to set);
//   - frames from threads that are not host threads are the tours' go-to-preset frames, and only
//     those; host threads never send go-to-preset;
//   - so the frames the transport saw for an object equal the frames its host threads' calls sent
//     plus the tour's go-to-preset frames, and no frame arrives for an object after its Release.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "PelcoD_Brastok.h"
#include "driver/frame.h"
#include "driver/pelcod_drv.h"
#include "pelcod_wire.h"
#include "scratch_dir.h"

namespace {

enum Kind { kStop = 0, kMove1 = 1, kMove8 = 8, kGoto = 25, kInvalid = -1 };

constexpr uint8_t kMoveCommand2[9] = {0, 0x08, 0x10, 0x04, 0x02, 0x0C, 0x0A, 0x14, 0x12};

bool isPelcoSpeed(uint8_t b) {
  for (unsigned v = 0; v < 256; ++v) {
    if (pelcod::pelcoSpeed(static_cast<uint8_t>(v)) == b) return true;
  }
  return false;
}

// Which command a valid frame is, or kInvalid.
int classify(const uint8_t* f, uint8_t address) {
  if (f[0] != 0xFF || f[1] != address) return kInvalid;
  if (pelcod_checksum(f) != f[6]) return kInvalid;
  if (f[2] != 0) return kInvalid;
  if (f[3] == 0 && f[4] == 0 && f[5] == 0) return kStop;
  if (f[3] == 0x07 && f[4] == 0) return kGoto;
  for (int code = kMove1; code <= kMove8; ++code) {
    if (f[3] == kMoveCommand2[code])
      return isPelcoSpeed(f[4]) && isPelcoSpeed(f[5]) ? code : kInvalid;
  }
  return kInvalid;
}

constexpr int kMaxObjects = 1100;

// Counters per object, indexed by the port the object was given; shared by every thread.
struct Counters {
  std::atomic<PtzDrv*> drv{nullptr};
  std::atomic<bool> released{false};
  std::atomic<int64_t> seen{0};       // every frame the transport got for this object
  std::atomic<int64_t> fromHosts{0};  // frames sent on host threads
  std::atomic<int64_t> tourGotos{0};  // go-to-preset frames sent on other threads
  std::atomic<int64_t> bad{0};        // invalid frames, or frames in the wrong place
};

Counters gCounters[kMaxObjects];

// What the current thread sent, for the host threads' own bookkeeping.
thread_local bool tIsHost = false;
thread_local int64_t tSent = 0;
thread_local int tLastKinds[2] = {kInvalid, kInvalid};  // the last two frames, newest last

int32_t PTZ_CALL countingSend(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                              uint32_t extra) {
  if (port >= kMaxObjects) std::abort();
  Counters& c = gCounters[port];
  c.seen.fetch_add(1);
  const int kind = length == 7 ? classify(frame, static_cast<uint8_t>(port)) : kInvalid;
  if (kind == kInvalid || extra != 100 || c.drv.load() != drv || c.released.load()) {
    c.bad.fetch_add(1);
  }
  if (tIsHost) {
    c.fromHosts.fetch_add(1);
    if (kind == kGoto) c.bad.fetch_add(1);
    ++tSent;
    tLastKinds[0] = tLastKinds[1];
    tLastKinds[1] = kind;
  } else if (kind == kGoto) {
    c.tourGotos.fetch_add(1);
  } else {
    c.bad.fetch_add(1);  // a tour thread sends go-to-preset only
  }
  return 0;
}

void resetCounters() {
  for (Counters& c : gCounters) {
    c.drv = nullptr;
    c.released = false;
    c.seen = 0;
    c.fromHosts = 0;
    c.tourGotos = 0;
    c.bad = 0;
  }
}

// A tour request of `count` stops with random presets and speeds and no dwell at all.
std::vector<uint8_t> zeroDwellTour(std::mt19937& rng, unsigned count) {
  std::vector<uint8_t> request(PTZ_TOUR_REQUEST_SIZE(count));
  request[0] = static_cast<uint8_t>(count);
  for (unsigned i = 0; i < count; ++i) {
    request[1 + 4 * i] = static_cast<uint8_t>(rng());
    request[2 + 4 * i] = static_cast<uint8_t>(rng());
    request[3 + 4 * i] = static_cast<uint8_t>(rng());
    request[4 + 4 * i] = 0;  // dwell
  }
  return request;
}

// A host thread's own count of what its calls sent, and the calls that broke the rules.
struct HostTally {
  int64_t sent = 0;
  int64_t speedRepeats = 0;
  int64_t wrong = 0;
};

// One call from a host thread, checked against the frames it sent.
void hostCall(PtzDrv* drv, int code, void* param, HostTally& tally) {
  const int64_t before = tSent;
  const int32_t result = drv->Control(code, param, 0);
  const int64_t delta = tSent - before;
  tally.sent += delta;
  if (result != PTZ_OK) ++tally.wrong;
  if (code == PTZ_SET_SPEED) {
    if (delta == 2) {
      ++tally.speedRepeats;
      if (tLastKinds[0] != kStop || tLastKinds[1] < PTZ_UP || tLastKinds[1] > PTZ_RIGHT)
        ++tally.wrong;
    } else if (delta != 0) {
      ++tally.wrong;
    }
  } else if (delta != 1 || tLastKinds[1] != (code == PTZ_STOP ? kStop : code)) {
    ++tally.wrong;
  }
}

class DriverStress : public ::testing::Test {
 protected:
  void SetUp() override {
    resetCounters();
    ASSERT_FALSE(dir_.path().empty());
  }
  testing_support::ScratchWorkingDir dir_;  // speed changes store into ./ini/PTZ.ini
};

TEST_F(DriverStress, EightHostThreadsAndATourReplacedAThousandTimes) {
  // Speed changes are not stored here: a file named "ini" stands where the settings directory
  // would go. Storing takes a disk flush, long enough for the other threads to replace the last
  // command every time, so no speed change would ever find a move to repeat. (The two-process
  // tests load the store itself.)
  { std::ofstream("ini") << "not a directory"; }
  constexpr uint32_t kPort = 1;
  PtzDrv* drv = FactroyCXDrv(nullptr, 42, countingSend, 0);
  ASSERT_NE(drv, nullptr);
  gCounters[kPort].drv = drv;
  drv->SetLink(kPort, kPort, 0);

  std::mt19937 rng(1);
  std::vector<uint8_t> first = zeroDwellTour(rng, 3);
  ASSERT_EQ(drv->Control(PTZ_START_TOUR, first.data(), 0), PTZ_OK);

  std::atomic<bool> replacing{true};
  std::thread replacer([&] {
    std::mt19937 local(2);
    for (int i = 0; i < 1000; ++i) {
      std::vector<uint8_t> request = zeroDwellTour(local, 1 + local() % 255);
      if (drv->Control(PTZ_START_TOUR, request.data(), 0) != PTZ_OK) std::abort();
      std::this_thread::yield();
    }
    replacing = false;
  });

  constexpr int kHosts = 8;
  std::vector<HostTally> tallies(kHosts);
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHosts; ++t) {
    hosts.emplace_back([&, t] {
      tIsHost = true;
      std::mt19937 local(100 + t);
      HostTally& tally = tallies[t];
      // Until the list has been replaced a thousand times and the tour has sent plenty alongside
      // (it sends no faster than the line carries frames: about 34 a second).
      for (int op = 0; op < 4000 || replacing || gCounters[kPort].tourGotos.load() < 60; ++op) {
        if (op % 40 == 38) {
          // A plain move just before the speed change gives the change a move to repeat, unless
          // another thread's command or the tour gets in between.
          hostCall(drv, static_cast<int>(PTZ_UP + local() % 4), nullptr, tally);
        } else if (op % 40 == 39) {
          uint8_t speed[2] = {static_cast<uint8_t>(local()), static_cast<uint8_t>(local())};
          hostCall(drv, PTZ_SET_SPEED, speed, tally);
        } else if (local() % 2 == 0) {
          hostCall(drv, PTZ_STOP, nullptr, tally);
        } else {
          hostCall(drv, static_cast<int>(PTZ_UP + local() % 8), nullptr, tally);
        }
      }
    });
  }
  for (std::thread& h : hosts) h.join();
  replacer.join();

  ASSERT_EQ(drv->Control(PTZ_STOP_TOUR, nullptr, 0), PTZ_OK);
  const int32_t last = static_cast<pelcod::PelcoDDrv*>(drv)->lastCommand.load();
  drv->Release();
  gCounters[kPort].released = true;

  int64_t hostSent = 0, repeats = 0;
  for (const HostTally& t : tallies) {
    EXPECT_EQ(t.wrong, 0);
    hostSent += t.sent;
    repeats += t.speedRepeats;
  }
  const Counters& c = gCounters[kPort];
  EXPECT_EQ(c.bad.load(), 0);
  EXPECT_EQ(c.fromHosts.load(), hostSent);
  EXPECT_EQ(c.seen.load(), hostSent + c.tourGotos.load());
  EXPECT_GT(c.tourGotos.load(), 0);
  EXPECT_TRUE(last == PTZ_STOP || last == PTZ_GOTO_PRESET ||
              (last >= PTZ_UP && last <= PTZ_DOWN_RIGHT))
      << last;
  RecordProperty("tour_frames", std::to_string(c.tourGotos.load()));
  RecordProperty("host_frames", std::to_string(hostSent));
  RecordProperty("speed_repeats", std::to_string(repeats));
}

TEST_F(DriverStress, AThousandObjectsCreatedAndReleasedWithToursRunning) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  constexpr size_t kAlive = 6;  // objects each thread keeps running at once
  std::vector<std::thread> threads;
  std::atomic<int64_t> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      tIsHost = true;
      std::mt19937 local(500 + t);
      std::vector<std::pair<uint32_t, PtzDrv*>> alive;
      auto releaseOldest = [&] {
        const uint32_t port = alive.front().first;
        alive.front().second->Release();
        gCounters[port].released = true;
        alive.erase(alive.begin());
      };
      for (int i = 0; i < kPerThread; ++i) {
        const uint32_t port = static_cast<uint32_t>(1 + t * kPerThread + i);
        PtzDrv* drv = FactroyCXDrv(nullptr, port, countingSend, 0);
        if (drv == nullptr) {
          ++wrong;
          continue;
        }
        gCounters[port].drv = drv;
        drv->SetLink(port, port, 0);
        std::vector<uint8_t> request = zeroDwellTour(local, 1 + local() % 8);
        if (drv->Control(PTZ_START_TOUR, request.data(), 0) != PTZ_OK) ++wrong;
        HostTally tally;
        hostCall(drv, static_cast<int>(PTZ_UP + local() % 8), nullptr, tally);
        hostCall(drv, PTZ_STOP, nullptr, tally);
        if (tally.wrong != 0 || gCounters[port].fromHosts.load() != tally.sent) ++wrong;
        alive.emplace_back(port, drv);
        if (alive.size() > kAlive) releaseOldest();
      }
      while (!alive.empty()) releaseOldest();
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);

  int64_t objectsThatToured = 0;
  for (uint32_t port = 1; port <= kThreads * kPerThread; ++port) {
    const Counters& c = gCounters[port];
    EXPECT_EQ(c.bad.load(), 0) << "object " << port;
    EXPECT_EQ(c.fromHosts.load(), 2) << "object " << port;
    EXPECT_EQ(c.seen.load(), c.fromHosts.load() + c.tourGotos.load()) << "object " << port;
    if (c.tourGotos.load() > 0) ++objectsThatToured;
  }
  // A zero-dwell tour sends at once; an object whose tour got no turn at all before its Release
  // would be possible only on a starved machine, so this is reported rather than required.
  RecordProperty("objects_that_toured", std::to_string(objectsThatToured));
  EXPECT_GT(objectsThatToured, 0);
}

}  // namespace
