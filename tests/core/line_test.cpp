// The line at a real pseudo-terminal: frames whole, one at a time, paced, the device's failures
// reported, the idle time at the end, and the last frame of all.
#include "core/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "ptzsim/pseudo_terminal.h"

namespace ptztools {
namespace {

using namespace std::chrono_literals;

LineSettings line8N1(uint32_t rate) {
  LineSettings p;
  p.baudRate = rate;
  return p;
}

TEST(WireTime, CountsStartDataParityAndStopBits) {
  // 7 frames bytes of 10 bits at 2400 bps: 29.1666... ms, rounded up.
  EXPECT_EQ(wireTime(line8N1(2400), 7), std::chrono::nanoseconds(29166667));
  EXPECT_EQ(wireTime(line8N1(9600), 7), std::chrono::nanoseconds(7291667));
  LineSettings even2 = line8N1(2400);
  even2.parity = 'E';
  even2.stopBits = 2;  // 12 bits a byte
  EXPECT_EQ(wireTime(even2, 7), std::chrono::nanoseconds(35000000));
  EXPECT_EQ(std::chrono::ceil<std::chrono::microseconds>(wireTime(LineSettings{}, 7)).count(),
            PELCOD_FRAME_TIME_US)
      << "the wire header's frame time is the default line's";
}

TEST(FrameDue, KeepsTheScheduleThroughTheLoopsLagAndStartsAfreshAfterIdle) {
  const Clock::time_point t0{};
  const std::chrono::nanoseconds gap = 28ms;  // a quarter is 7 ms
  struct Case {
    const char* what;
    std::chrono::nanoseconds now;  // since the previous frame's deadline
    bool fresh;
    std::chrono::nanoseconds due;  // since the previous frame's deadline
  } cases[] = {
      {"on time", 28ms, false, 28ms},
      {"late: the next keeps its deadline", 31ms, false, 28ms},
      {"late by the bound", 35ms, false, 28ms},
      {"later: made up for by the bound only", 50ms, false, 43ms},
      {"idle at its deadline: afresh", 31ms, true, 31ms},
      {"idle long: afresh", 10s, true, 10s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameDue(t0, t0 + c.now, gap, c.fresh) - t0, c.due) << c.what;
  }
}

OutFrame frame(uint8_t tag, uint8_t i) {
  OutFrame f;
  f.bytes = {0xFF, tag, 0, 7, 0, i, 0};
  f.bytes[6] = pelcod_checksum(f.bytes.data());
  return f;
}

// Reads what the camera's end of the line got, until `count` bytes or a bound.
std::vector<uint8_t> readCamera(int fd, std::size_t count, std::chrono::milliseconds bound = 10s) {
  std::vector<uint8_t> got;
  const auto deadline = Clock::now() + bound;
  while (got.size() < count && Clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

class LineAtAPty : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pty_.error(), ""); }
  void run(std::chrono::seconds bound = 10s) {
    Timer guard(io_);
    guard.expires_after(bound);
    guard.async_wait([this](const boost::system::error_code& e) {
      if (!e) io_.stop();
    });
    io_.run();
  }
  asio::io_context io_;
  ptzsim::PseudoTerminal pty_;
  FifoSource fifo_;
  std::vector<Written> written_;
  Line::Observer record_ = [this](const Written& w) { written_.push_back(w); };
};

TEST_F(LineAtAPty, FramesGoWholeOneAtATimeAndPaced) {
  Line line(io_, pty_.hostPath(), LineSettings{}, fifo_, record_);
  ASSERT_TRUE(line.ok()) << line.error();
  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) fifo_.push(frame(1, static_cast<uint8_t>(i)));
  line.wake();
  line.whenIdle([this] { io_.stop(); });
  run();
  ASSERT_EQ(written_.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 1; i < written_.size(); ++i) {
    EXPECT_TRUE(written_[i].error.empty());
    // Never ahead of the schedule, and a late frame made up for by no more than the bound.
    EXPECT_GE(written_[i].at - written_[0].at, static_cast<int>(i) * line.gap()) << "frame " << i;
    EXPECT_GE(written_[i].at - written_[i - 1].at, line.gap() - line.gap() / kCatchUpDivisor)
        << "frames " << i - 1 << ", " << i;
  }
  const std::vector<uint8_t> got = readCamera(pty_.masterFd(), 7 * kFrames);
  ASSERT_EQ(got.size(), 7u * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const FrameBytes want = frame(1, static_cast<uint8_t>(i)).bytes;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 7 * i)) << "frame " << i;
  }
}

TEST_F(LineAtAPty, ADryRunIsNotPacedButStillOneAtATime) {
  Line line(io_, fifo_, record_);
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) fifo_.push(frame(2, static_cast<uint8_t>(i)));
  line.wake();
  // Twenty paced frames would take over half a second.
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_EQ(written_.size(), 20u);
  EXPECT_EQ(written_.back().frame.bytes, frame(2, 19).bytes);
}

TEST_F(LineAtAPty, AFailedWriteReachesTheObserverAndTheExitStatus) {
  Line line(io_, pty_.hostPath(), LineSettings{}, fifo_, record_);
  ASSERT_TRUE(line.ok()) << line.error();
  ::close(pty_.masterFd());  // the camera's end goes away: writes fail with EIO
  fifo_.push(frame(3, 0));
  line.wake();
  line.whenIdle([this] { io_.stop(); });
  run();
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].error.rfind("write to " + pty_.hostPath() + " failed: ", 0), 0u)
      << written_[0].error;
  EXPECT_TRUE(line.failed());
}

TEST_F(LineAtAPty, TheLineIsLeftIdleForAFrameTimeAfterTheLastFrame) {
  Line line(io_, pty_.hostPath(), LineSettings{}, fifo_, record_);
  ASSERT_TRUE(line.ok()) << line.error();
  bool settled = false;
  line.settle([&] { settled = true; });  // nothing written: nothing to wait for
  io_.poll();
  EXPECT_TRUE(settled);
  io_.restart();
  fifo_.push(frame(4, 0));
  line.wake();
  Clock::time_point end{};
  line.whenIdle([&] {
    line.settle([&] {
      end = Clock::now();
      io_.stop();
    });
  });
  run();
  ASSERT_EQ(written_.size(), 1u);
  // One frame time on the wire, one more of quiet.
  EXPECT_GE(end - written_[0].at, 2 * line.gap());
}

TEST_F(LineAtAPty, TheLastFrameIsWrittenLastEvenOnALineThatHoldsOff) {
  Line line(io_, pty_.hostPath(), LineSettings{}, fifo_, record_);
  ASSERT_TRUE(line.ok()) << line.error();
  // Output suspended (as flow control does) while a move waits to be written.
  const int host = open(pty_.hostPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(host, 0);
  ASSERT_EQ(tcflow(host, TCOOFF), 0);
  fifo_.push(frame(5, 0));
  line.wake();
  io_.run_for(100ms);
  EXPECT_TRUE(written_.empty()) << "the line held the move off";
  const FrameBytes stop = {0xFF, 1, 0, 0, 0, 0, 1};
  EXPECT_TRUE(line.writeLast(stop, 300ms));
  io_.restart();
  io_.run_for(200ms);  // the loop's own write, should the line now take it, goes nowhere
  EXPECT_EQ(readCamera(pty_.masterFd(), 14, 500ms), std::vector<uint8_t>(stop.begin(), stop.end()))
      << "the stop alone reached the camera";
  close(host);
}

TEST_F(LineAtAPty, ADeviceThatIsNotATerminalIsRefusedWithoutBlocking) {
  char fifo[] = "/tmp/line-test-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(fifo), nullptr);
  const std::string path = std::string(fifo) + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Line line(io_, path, LineSettings{}, fifo_, record_);
  EXPECT_FALSE(line.ok());
  EXPECT_NE(line.error().find("not a terminal"), std::string::npos) << line.error();
  unlink(path.c_str());
  rmdir(fifo);
}

}  // namespace
}  // namespace ptztools
