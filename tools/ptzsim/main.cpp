// ptzsim: a Pelco-D camera on a serial line or a pseudo-terminal. Reads the byte stream, finds
// the frames in it, applies them to a simulated camera and prints one line per event.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/arguments.h"
#include "core/core.h"
#include "core/os.h"
#include "core/program.h"
#include "core/report.h"
#include "ptzsim/camera_model.h"
#include "ptzsim/listener.h"
#include "ptzsim/pseudo_terminal.h"
#include "ptzsim/receiver.h"

namespace {

using ptztools::ArgumentScanner;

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
ptztools::Parsed<Options> parse(int argc, char** argv) {
  ptztools::Parsed<Options> result;
  Options& o = result.value;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      if (!o.device.empty()) args.fail("more than one device given");
      o.device = args.word();
    } else if (args.flag("--pty", o.pty) || args.flag("--json", o.json)) {
      // taken
    } else if (args.flag("-h", "--help", o.help) || args.flag("--version", o.version)) {
      return result;
    } else if (args.is("--address")) {
      o.address = static_cast<int>(args.number(0, 255, "value for --address"));
    } else if (args.is("--baud")) {
      o.baudGiven = true;
      o.baud = static_cast<uint32_t>(args.number(1, 4000000, "value for --baud"));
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
  if (!args.error().empty()) result.error = args.error() + " (try --help)";
  return result;
}

std::optional<int> answer(const Options& options) {
  if (options.help) {
    std::fputs(kUsage, stdout);
    return ptztools::answered("ptzsim");
  }
  if (options.version) {
    ptztools::printVersion("ptzsim");
    return ptztools::answered("ptzsim");
  }
  return std::nullopt;
}

// The device, raw at the rate asked for; -1 with `error` set.
int openDevice(const Options& o, std::string& error) {
  const int fd = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + o.device + ": " + strerror(errno);
    return -1;
  }
  ptztools::LineSettings settings;
  settings.baudRate = o.baud;
  const std::string problem = ptztools::os::applyLineSettings(fd, settings);
  if (!problem.empty()) {
    error = "cannot configure " + o.device + ": " + problem;
    close(fd);
    return -1;
  }
  return fd;
}

// The line (a device or a pseudo-terminal), the camera and what it reports.
class SimulatorRun : public ptztools::Run {
 public:
  SimulatorRun(ptztools::Loop& loop, const Options& options,
               std::unique_ptr<ptzsim::PseudoTerminal> pty, int fd)
      : pty_(std::move(pty)),
        fd_(fd),
        path_(pty_ ? pty_->hostPath() : options.device),
        reporter_(ptztools::makeReporter("ptzsim", options.json)),
        camera_(options.address),
        receiver_(*reporter_, camera_),
        listener_(loop.io(), fd_, path_, receiver_, *reporter_) {
    // Reads never block: what is there is taken after the wait says so, and the final read on
    // a signal takes what is left without waiting.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (pty_) receiver_.pseudoTerminal(path_);
    listener_.onEnd = [&loop] { loop.stop(); };
    loop.onInterrupt([this, &loop](int) {
      listener_.finish(true);
      loop.stop();
    });
    listener_.start();
  }
  ~SimulatorRun() override {
    if (!pty_) close(fd_);
  }

  int status() override { return listener_.status(); }

 private:
  std::unique_ptr<ptzsim::PseudoTerminal> pty_;
  int fd_;
  std::string path_;
  std::unique_ptr<ptztools::Reporter> reporter_;
  ptzsim::CameraModel camera_;
  ptzsim::Receiver receiver_;
  ptzsim::Listener listener_;
};

ptztools::Built build(ptztools::Loop& loop, const Options& options) {
  using ptztools::Built;
  std::unique_ptr<ptzsim::PseudoTerminal> pty;
  int fd = -1;
  if (options.pty) {
    pty = std::make_unique<ptzsim::PseudoTerminal>();
    if (!pty->error().empty()) return Built::failure(ptztools::kExitFailure, pty->error());
    fd = pty->masterFd();
  } else {
    std::string error;
    fd = openDevice(options, error);
    if (fd < 0) return Built::failure(ptztools::kExitFailure, error);
  }
  return {std::make_unique<SimulatorRun>(loop, options, std::move(pty), fd), ptztools::kExitOk, ""};
}

constexpr ptztools::Tool<Options> kTool = {"ptzsim", kShutdownBound, parse, answer, build};

}  // namespace

int main(int argc, char** argv) { return ptztools::runTool(kTool, argc, argv); }
