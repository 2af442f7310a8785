/*
 * Checks how PacedTransport puts frames on a Line: each is written whole and drained, callers take
 * turns, and writes start at least one gap apart. Fake lines stand in for the serial device and
 * record calls, throw, note drain times or block. The transport is built on a line, a gap and an
 * observer that may be null; send reports to the observer, settle waits out the quiet time, and
 * sendLast closes the transport to later frames. The line is declared before its transport in each
 * test, so it outlives the transport's destructor.
 */
#include "ptzhost/paced_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace ptzhost {
namespace {

using Clock = std::chrono::steady_clock;

ptztools::LineSettings line8N1(uint32_t rate) {
  ptztools::LineSettings p;
  p.baudRate = rate;
  p.parity = 'N';
  p.dataBits = 8;
  p.stopBits = 1;
  return p;
}

TEST(WireTime, CountsStartDataParityAndStopBits) {
  // 7 frames bytes of 10 bits at 2400 bps: 29.1666... ms, rounded up.
  EXPECT_EQ(ptztools::wireTime(line8N1(2400), 7), std::chrono::nanoseconds(29166667));
  // 7 bytes of 10 bits are 70 bits; 70 / 9600 s is 7.2916666... ms, rounded up to the next
  // nanosecond.
  EXPECT_EQ(ptztools::wireTime(line8N1(9600), 7), std::chrono::nanoseconds(7291667));
  ptztools::LineSettings even2 = line8N1(2400);
  even2.parity = 'E';
  // Start, 8 data, parity and 2 stop bits make 12; 84 bits at 2400 bps take exactly 35 ms.
  even2.stopBits = 2;  // 12 bits a byte
  EXPECT_EQ(ptztools::wireTime(even2, 7), std::chrono::nanoseconds(35000000));
}

// Records what the transport does to the line and notices two callers inside it at once.
class RecordingLine : public Line {
 public:
  void write(const uint8_t* bytes, std::size_t count) override {
    // Taken before enter(), whose yield could otherwise delay the time stamp and blur the spacing
    // measured between frames.
    const auto start = Clock::now();
    enter();
    // The vectors have no lock of their own; they rely on the transport letting one caller in at a
    // time, and the test reads them after joining the senders.
    writes.emplace_back(bytes, bytes + count);
    starts.push_back(start);
    pendingDrain = true;
    leave();
  }
  void drain() override {
    enter();
    // Each write must be followed by one drain: write sets pendingDrain, drain clears it, and a
    // drain that finds it clear had no write before it.
    if (!pendingDrain) drainWithoutWrite = true;
    pendingDrain = false;
    leave();
  }
  std::vector<std::vector<uint8_t>> writes;
  std::vector<Clock::time_point> starts;
  bool overlapped = false;
  bool drainWithoutWrite = false;
  bool pendingDrain = false;

 private:
  void enter() {
    // exchange returns the previous value, so true means another caller has entered and not yet
    // left.
    if (inside_.exchange(true)) overlapped = true;
    std::this_thread::yield();  // widen the window a second caller would slip into
  }
  void leave() { inside_.store(false); }
  std::atomic<bool> inside_{false};
};

TEST(PacedTransport, FramesFromTwoThreadsGoWholeOneAtATimeAndPaced) {
  RecordingLine line;
  std::size_t observed = 0;
  const auto gap = ptztools::wireTime(line8N1(2400), 7);
  PacedTransport transport(line, gap, [&](const SentFrame& f) {
    // A plain counter is enough only while the transport does not run the observer from two
    // threads at once.
    ++observed;
    EXPECT_TRUE(f.error.empty());
  });

  constexpr int kEach = 8;
  auto sender = [&](uint8_t tag) {
    for (int i = 0; i < kEach; ++i) {
      // The sender's tag and the index make all 16 frames different, so a lost, repeated or mixed
      // frame shows in the set of distinct writes. The last byte stays 0 because RecordingLine
      // checks no checksum.
      const uint8_t frame[7] = {0xFF, tag, 0, 7, 0, static_cast<uint8_t>(i), 0};
      transport.send(frame, sizeof frame);
    }
  };
  std::thread a(sender, 1), b(sender, 2);
  a.join();
  b.join();

  ASSERT_EQ(line.writes.size(), 2u * kEach);
  EXPECT_EQ(observed, 2u * kEach);
  EXPECT_EQ(transport.framesSent(), 2u * kEach);
  EXPECT_FALSE(line.overlapped);
  EXPECT_FALSE(line.drainWithoutWrite);
  EXPECT_FALSE(line.pendingDrain) << "the last frame was not drained";
  std::set<std::vector<uint8_t>> distinct;
  for (const auto& w : line.writes) {
    EXPECT_EQ(w.size(), 7u);  // one write per frame, whole
    distinct.insert(w);
  }
  EXPECT_EQ(distinct.size(), 2u * kEach);
  for (std::size_t i = 1; i < line.starts.size(); ++i) {
    // Measured from start to start: at 2400 bps each write must begin at least 29.17 ms after the
    // one before.
    EXPECT_GE(line.starts[i] - line.starts[i - 1], gap) << "frames " << i - 1 << " and " << i;
  }
}

TEST(PacedTransport, NoGapMeansNoPacingButStillOneAtATime) {
  RecordingLine line;
  PacedTransport transport(line, std::chrono::nanoseconds(0), nullptr);
  const uint8_t frame[7] = {0xFF, 1, 0, 0, 0, 0, 1};
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) transport.send(frame, sizeof frame);
  // Twenty paced frames would take over half a second.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(line.writes.size(), 20u);
  EXPECT_EQ(transport.lastFrame(), std::vector<uint8_t>(frame, frame + 7));
}

class FailingLine : public Line {
 public:
  void write(const uint8_t*, std::size_t) override {
    // The exception must end inside send: its text goes to the observer and failed() turns true,
    // while the caller sees nothing thrown.
    throw SerialError("write to /dev/x failed: EIO");
  }
  void drain() override {}
};

TEST(PacedTransport, LineFailuresReachTheObserverNotTheModule) {
  FailingLine line;
  std::vector<std::string> errors;
  PacedTransport transport(line, std::chrono::nanoseconds(0),
                           [&](const SentFrame& f) { errors.push_back(f.error); });
  const uint8_t frame[7] = {0xFF, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(transport.failed());
  EXPECT_NO_THROW(transport.send(frame, sizeof frame));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "write to /dev/x failed: EIO");
  EXPECT_TRUE(transport.failed()) << "the exit status must show it";
}

// Notes when the last drain returned.
class DrainClockLine : public Line {
 public:
  void write(const uint8_t*, std::size_t) override {}
  void drain() override { drained = Clock::now(); }
  Clock::time_point drained{};
};

TEST(PacedTransport, TheLineIsLeftIdleForAFrameTimeAfterTheLastFrame) {
  DrainClockLine line;
  const auto gap = ptztools::wireTime(line8N1(2400), 7);
  {
    PacedTransport transport(line, gap, nullptr);
    const auto before = Clock::now();
    transport.settle();  // nothing sent: nothing to wait for
    EXPECT_LT(Clock::now() - before, gap);

    const uint8_t frame[7] = {0xFF, 1, 0, 7, 0, 1, 9};
    transport.send(frame, sizeof frame);
    transport.settle();
    // The wait counts from the return of the drain, when the bytes have left, and not from the
    // call to send.
    EXPECT_GE(Clock::now() - line.drained, gap);

    // No settle() follows this frame, so the gap checked after the block can come only from the
    // destructor.
    transport.send(frame, sizeof frame);
  }  // the destructor settles too: a program that ends by an exception leaves the gap as well
  EXPECT_GE(Clock::now() - line.drained, gap);
}

TEST(PacedTransport, NothingFollowsTheLastFrame) {
  RecordingLine line;
  PacedTransport transport(line, std::chrono::nanoseconds(0), nullptr);
  const uint8_t stop[7] = {0xFF, 1, 0, 0, 0, 0, 1};
  const uint8_t go[7] = {0xFF, 1, 0, 7, 0, 1, 9};
  EXPECT_TRUE(transport.sendLast(stop, sizeof stop, std::chrono::milliseconds(100)));
  // Dropped without an error: the stop stays the single write, so a late move cannot set the
  // camera going again.
  transport.send(go, sizeof go);  // a tour thread that is still running
  ASSERT_EQ(line.writes.size(), 1u);
  EXPECT_EQ(line.writes[0], std::vector<uint8_t>(stop, stop + 7));
}

TEST(PacedTransport, TheLastFrameGivesUpOnALineThatStaysBusy) {
  // A write that does not return holds the line; the last stop must not wait for it for ever.
  class StuckLine : public Line {
   public:
    void write(const uint8_t*, std::size_t) override {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      cv.notify_all();
      // Waiting releases the mutex, which lets the test thread see entered and later set release.
      // The predicate guards against spurious wakeups.
      cv.wait(lock, [&] { return release; });
    }
    void drain() override {}
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false;
  } line;
  PacedTransport transport(line, std::chrono::nanoseconds(0), nullptr);
  const uint8_t frame[7] = {0xFF, 1, 0, 4, 0x31, 0x31, 0x67};
  std::thread stuck([&] { transport.send(frame, sizeof frame); });
  {
    std::unique_lock<std::mutex> lock(line.mutex);
    // Makes sure the other thread is already inside write; otherwise sendLast could reach a free
    // line first and succeed.
    ASSERT_TRUE(line.cv.wait_for(lock, std::chrono::seconds(10), [&] { return line.entered; }));
  }
  const uint8_t stop[7] = {0xFF, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(transport.sendLast(stop, sizeof stop, std::chrono::milliseconds(50)));
  {
    std::lock_guard<std::mutex> lock(line.mutex);
    // Set under the mutex so the blocked writer cannot miss the change between testing its
    // predicate and going to sleep. It must return before the join below can finish.
    line.release = true;
  }
  line.cv.notify_all();
  stuck.join();
}

}  // namespace
}  // namespace ptzhost
