// ptzsim: a Pelco-D camera on a serial line or a pseudo-terminal. Reads the byte stream, finds
// the frames in it, applies them to a simulated camera and prints one line per event.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/argument_scanner.h"
#include "common/frame_stream.h"
#include "common/interrupts.h"
#include "common/number_parser.h"
#include "common/reporter.h"
#include "common/tty_settings.h"
#include "common/version.h"
#include "ptzsim/camera_model.h"
#include "ptzsim/pty.h"
#include "ptzsim/receiver.h"

namespace {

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
  uint32_t baud = 2400;
  bool baudGiven = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Options and the device in any order. Throws ptztools::ParseError.
Options parseOptions(int argc, char** argv) {
  using ptztools::ArgumentScanner;
  Options o;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      if (!o.device.empty()) throw ptztools::ParseError("more than one device given");
      o.device = args.word();
    } else if (args.is("--pty")) {
      args.noValue();
      o.pty = true;
    } else if (args.is("--address")) {
      o.address =
          static_cast<int>(ptztools::parseNumber(args.value(), 0, 255, "value for --address"));
    } else if (args.is("--baud")) {
      o.baudGiven = true;
      o.baud = static_cast<uint32_t>(
          ptztools::parseNumber(args.value(), 1, 4000000, "value for --baud"));
    } else if (args.is("--json")) {
      args.noValue();
      o.json = true;
    } else if (args.is("-h", "--help")) {
      args.noValue();
      o.help = true;
      return o;
    } else if (args.is("--version")) {
      args.noValue();
      o.version = true;
      return o;
    } else {
      throw ptztools::ParseError("unknown option " + ptztools::quoted(args.word()));
    }
  }
  if (o.pty == !o.device.empty()) throw ptztools::ParseError("give either --pty or a DEVICE");
  // A pseudo-terminal has no line rate: a host may set any, and the bytes arrive as written.
  if (o.pty && o.baudGiven) throw ptztools::ParseError("--baud is for a DEVICE, not for --pty");
  return o;
}

int openDevice(const Options& o) {
  const int fd = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "ptzsim: cannot open %s: %s\n", o.device.c_str(), strerror(errno));
    std::exit(1);
  }
  ptztools::LineSettings settings;
  settings.baudRate = o.baud;
  const std::string problem = ptztools::applyLineSettings(fd, settings);
  if (!problem.empty()) {
    std::fprintf(stderr, "ptzsim: cannot configure %s: %s\n", o.device.c_str(), problem.c_str());
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const ptztools::ParseError& e) {
    std::fprintf(stderr, "ptzsim: %s (try --help)\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    ptztools::printVersion("ptzsim");
    return 0;
  }

  std::unique_ptr<ptztools::Interrupts> interrupts;
  std::unique_ptr<ptzsim::PseudoTerminal> pty;
  int fd = -1;
  try {
    interrupts = std::make_unique<ptztools::Interrupts>(kShutdownBound);
    if (options.pty) {
      pty = std::make_unique<ptzsim::PseudoTerminal>();
      fd = pty->masterFd();
    } else {
      fd = openDevice(options);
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

  ptztools::FrameStreamParser parser;
  double t = 0;
  auto sink = [&](const StreamEvent& e) { receiver.event(e, t); };
  int status = 0;

  // Returns false when the line failed.
  auto readAvailable = [&]() -> bool {
    for (;;) {
      uint8_t buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        // The time a frame was seen: right after the read that completed it.
        t = receiver.since(std::chrono::steady_clock::now());
        parser.feed(buffer, static_cast<std::size_t>(n), sink);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n == 0) {
        reporter->problem(path + " closed");
      } else {
        reporter->problem("read from " + path + " failed: " + strerror(errno));
      }
      return false;
    }
  };

  using Wait = ptztools::Interrupts::Wait;
  for (;;) {
    const Wait wait =
        interrupts->waitReadable(fd, parser.pending() ? kCutFrame : std::chrono::milliseconds(-1));
    if (wait == Wait::Interrupted) break;
    if (wait == Wait::TimedOut) {
      t = receiver.since(std::chrono::steady_clock::now());
      parser.flush(sink);
      continue;
    }
    if (!readAvailable()) {
      status = 1;
      break;
    }
  }
  if (status == 0) readAvailable();
  t = receiver.since(std::chrono::steady_clock::now());
  parser.flush(sink);
  receiver.summary(t);
  return status;
}
