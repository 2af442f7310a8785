// ptzsim: a Pelco-D camera on a serial line or a pseudo-terminal. Reads the byte stream, finds
// the frames in it, applies them to a simulated camera and prints one line per event.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/commands.h"
#include "core/core.h"
#include "core/frames.h"
#include "core/os.h"
#include "core/report.h"
#include "ptzsim/camera.h"

namespace {

using ptztools::ArgumentScanner;
using ptztools::StreamEvent;

// A frame on the wire takes 29 ms at 2400 bps; a line quiet for this long in the middle of one
// has cut it.
constexpr std::chrono::milliseconds kCutFrame(250);

// What the simulator does after a signal: read what is left and print the summary.
constexpr std::chrono::milliseconds kShutdownBound(2000);

const char kUsage[] =
    "Usage: ptzsim (--pty | DEVICE) [options]\n"
    "A simulated Pelco-D camera. Reads frames from DEVICE (configured raw at the line settings)\n"
    "or, with --pty, from a new pseudo-terminal whose path it prints first, for a host to open.\n"
    "Prints one line per frame, bad checksum or run of stray bytes, with the time since start;\n"
    "on SIGINT, SIGTERM or SIGHUP it reads what is left on the line, prints a summary and ends.\n"
    "A go-to to a preset that was never stored is ignored, as many cameras do: a motion in force\n"
    "goes on.\n"
    "\n"
    "Options (--name=VALUE works too):\n"
    "      --pty            create a pseudo-terminal pair instead of opening DEVICE\n"
    "      --address N      answer only frames for camera address N (0..255); default: all\n"
    "      --baud N         line rate for DEVICE (default 2400; 8 data bits, no parity, 1 stop);\n"
    "                       not with --pty\n"
    "      --json           one JSON object per line instead of text\n"
    "  -h, --help           this help\n"
    "      --version        the version\n";

struct Options {
  bool pty = false;
  std::string device;
  int address = -1;
  uint32_t baud = PELCOD_LINE_BAUD;
  bool baudGiven = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Options and the device in any order.
ptztools::Parsed<Options> parseOptions(int argc, char** argv) {
  ptztools::Parsed<Options> result;
  Options& o = result.value;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      if (!o.device.empty()) args.fail("more than one device given");
      o.device = args.word();
    } else if (args.is("--pty")) {
      args.noValue();
      o.pty = true;
    } else if (args.is("--address")) {
      o.address = static_cast<int>(args.number(0, 255, "value for --address"));
    } else if (args.is("--baud")) {
      o.baudGiven = true;
      o.baud = static_cast<uint32_t>(args.number(1, 4000000, "value for --baud"));
    } else if (args.is("--json")) {
      args.noValue();
      o.json = true;
    } else if (args.is("-h", "--help")) {
      args.noValue();
      o.help = true;
      return result;
    } else if (args.is("--version")) {
      args.noValue();
      o.version = true;
      return result;
    } else {
      args.fail("unknown option " + ptztools::quoted(args.word()));
    }
  }
  if (args.error().empty()) {
    if (o.pty == !o.device.empty()) {
      args.fail("give either --pty or a DEVICE");
    } else if (o.pty && o.baudGiven) {
      // A pseudo-terminal has no line rate: a host may set any, and the bytes arrive as written.
      args.fail("--baud is for a DEVICE, not for --pty");
    }
  }
  result.error = args.error();
  return result;
}

// The device, raw at the rate asked for; -1 after a message.
int openDevice(const Options& o) {
  const int fd = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "ptzsim: cannot open %s: %s\n", o.device.c_str(), strerror(errno));
    return -1;
  }
  ptztools::LineSettings settings;
  settings.baudRate = o.baud;
  const std::string problem = ptztools::os::applyLineSettings(fd, settings);
  if (!problem.empty()) {
    std::fprintf(stderr, "ptzsim: cannot configure %s: %s\n", o.device.c_str(), problem.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// The line, read on the loop: frames as they complete, the held bytes of a frame cut short
// reported once the line has been quiet for kCutFrame, and what is left read at the end.
class Listener {
 public:
  Listener(asio::io_context& io, int fd, const std::string& path, ptzsim::Receiver& receiver,
           ptztools::Reporter& reporter)
      : fd_(fd), path_(path), receiver_(receiver), reporter_(reporter), line_(io, fd), quiet_(io) {}
  ~Listener() { line_.release(); }

  void start() { wait(); }

  // Reads what is there without waiting; false when the line failed.
  bool readAvailable() {
    for (;;) {
      uint8_t buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        // The time a frame was seen: right after the read that completed it.
        t_ = receiver_.since(ptztools::Clock::now());
        parser_.feed(buffer, static_cast<std::size_t>(n), sink());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n == 0) {
        reporter_.problem(path_ + " closed");
      } else {
        reporter_.problem("read from " + path_ + " failed: " + strerror(errno));
      }
      return false;
    }
  }

  // The end: what is left on the line, then the summary.
  void finish(bool readRest) {
    if (finished_) return;
    finished_ = true;
    quiet_.cancel();
    boost::system::error_code ignored;
    line_.cancel(ignored);
    if (readRest) readAvailable();
    t_ = receiver_.since(ptztools::Clock::now());
    parser_.flush(sink());
    receiver_.summary(t_);
  }

  int status() const { return status_; }
  std::function<void()> onEnd;

 private:
  ptztools::FrameStreamParser::Sink sink() {
    return [this](const StreamEvent& e) { receiver_.event(e, t_); };
  }

  void wait() {
    if (parser_.pending()) {
      quiet_.expires_after(kCutFrame);
      quiet_.async_wait([this](const boost::system::error_code& error) {
        if (error || finished_) return;
        t_ = receiver_.since(ptztools::Clock::now());
        parser_.flush(sink());
      });
    }
    line_.async_wait(asio::posix::descriptor_base::wait_read,
                     [this](const boost::system::error_code& error) {
                       if (error || finished_) return;
                       quiet_.cancel();
                       if (!readAvailable()) {
                         status_ = 1;
                         finish(false);
                         if (onEnd) onEnd();
                         return;
                       }
                       wait();
                     });
  }

  int fd_;
  std::string path_;
  ptzsim::Receiver& receiver_;
  ptztools::Reporter& reporter_;
  asio::posix::stream_descriptor line_;
  ptztools::Timer quiet_;
  ptztools::FrameStreamParser parser_;
  double t_ = 0;
  int status_ = 0;
  bool finished_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ptztools::os::prepareProcess();
  const ptztools::Parsed<Options> parsed = parseOptions(argc, argv);
  if (!parsed.ok()) {
    std::fprintf(stderr, "ptzsim: %s (try --help)\n", parsed.error.c_str());
    return 2;
  }
  const Options& options = parsed.value;
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    ptztools::printVersion("ptzsim");
    return 0;
  }

  std::unique_ptr<ptztools::Loop> loop;
  std::unique_ptr<ptzsim::PseudoTerminal> pty;
  int fd = -1;
  try {
    loop = std::make_unique<ptztools::Loop>(kShutdownBound);
    if (!loop->error().empty()) throw std::runtime_error(loop->error());
    if (options.pty) {
      pty = std::make_unique<ptzsim::PseudoTerminal>();
      fd = pty->masterFd();
    } else {
      fd = openDevice(options);
      if (fd < 0) return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ptzsim: %s\n", e.what());
    return 1;
  }
  const std::string path = options.pty ? pty->hostPath() : options.device;
  // Reads never block: what is there is taken after the wait says so, and the final read on a
  // signal takes what is left without waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  const std::unique_ptr<ptztools::Reporter> reporter =
      ptztools::makeReporter("ptzsim", options.json);
  ptzsim::CameraModel camera(options.address);
  ptzsim::Receiver receiver(*reporter, camera);
  if (pty) receiver.pseudoTerminal(path);

  Listener listener(loop->io(), fd, path, receiver, *reporter);
  listener.onEnd = [&loop] { loop->stop(); };
  loop->onInterrupt([&](int) {
    listener.finish(true);
    loop->stop();
  });
  listener.start();
  loop->run();
  return listener.status();
}
