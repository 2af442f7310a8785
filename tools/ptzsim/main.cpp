// ptzsim: a Pelco-D camera on a serial line or a pseudo-terminal. Reads the byte stream, finds
// the frames in it, applies them to a simulated camera and prints one line per event.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/frame_decoder.h"
#include "common/tty_settings.h"
#include "common/version.h"
#include "ptzsim/camera_model.h"
#include "ptzsim/pty.h"

namespace {

using ptztools::StreamEvent;

// A frame on the wire takes 29 ms at 2400 bps; a line quiet for this long in the middle of one
// has cut it.
constexpr int kCutFrameMs = 250;

const char kUsage[] =
    "Usage: ptzsim (--pty | DEVICE) [options]\n"
    "A simulated Pelco-D camera. Reads frames from DEVICE (configured raw at the line settings)\n"
    "or, with --pty, from a new pseudo-terminal whose path it prints first, for a host to open.\n"
    "Prints one line per frame, bad checksum or run of stray bytes, with the time since start;\n"
    "on SIGINT, SIGTERM or SIGHUP it reads what is left on the line, prints a summary and ends.\n"
    "\n"
    "Options:\n"
    "      --pty            create a pseudo-terminal pair instead of opening DEVICE\n"
    "      --address N      answer only frames for camera address N (0..255); default: all\n"
    "      --baud N         line rate for DEVICE (default 2400; 8 data bits, no parity, 1 stop)\n"
    "      --json           one JSON object per line instead of text\n"
    "  -h, --help           this help\n"
    "      --version        the version\n";

int wakeWrite = -1;
volatile sig_atomic_t stopSignal = 0;

void onSignal(int sig) {
  stopSignal = sig;
  const int saved = errno;
  const char byte = 1;
  if (write(wakeWrite, &byte, 1) < 0) {
  }
  errno = saved;
}

struct Options {
  bool pty = false;
  std::string device;
  int address = -1;
  uint32_t baud = 2400;
  bool json = false;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "ptzsim: %s (try --help)\n", message.c_str());
  std::exit(2);
}

long numberArgument(const std::string& option, const char* text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  const long value = text ? std::strtol(text, &end, 10) : 0;
  if (!text || *text == '\0' || *end != '\0' || errno || value < min || value > max) {
    usageError("bad value for " + option + " '" + (text ? text : "") + "' (" + std::to_string(min) +
               " to " + std::to_string(max) + ")");
  }
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pty") {
      o.pty = true;
    } else if (arg == "--address") {
      o.address = static_cast<int>(numberArgument(arg, i + 1 < argc ? argv[++i] : nullptr, 0, 255));
    } else if (arg == "--baud") {
      o.baud = static_cast<uint32_t>(
          numberArgument(arg, i + 1 < argc ? argv[++i] : nullptr, 1, 4000000));
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      ptztools::printVersion("ptzsim");
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else if (o.device.empty()) {
      o.device = arg;
    } else {
      usageError("more than one device given");
    }
  }
  if (o.pty == !o.device.empty()) usageError("give either --pty or a DEVICE");
  return o;
}

class Reporter {
 public:
  Reporter(const Options& options, ptzsim::CameraModel& camera)
      : options_(options), camera_(camera), start_(std::chrono::steady_clock::now()) {}

  double since(std::chrono::steady_clock::time_point at) const {
    return std::chrono::duration<double>(at - start_).count();
  }

  void event(const StreamEvent& e, double t) {
    const std::string hex = ptztools::hexBytes(e.bytes.data(), e.bytes.size());
    switch (e.type) {
      case StreamEvent::Type::Frame: {
        const ptzsim::CameraModel::Outcome outcome = camera_.apply(e.frame, t);
        ++(outcome.accepted ? frames_ : ignored_);
        if (options_.json) {
          line(t, std::string(outcome.accepted ? "frame" : "ignored"),
               "," + ptztools::jsonFields(e.frame) +
                   (outcome.note.empty() ? "" : ",\"note\":" + ptztools::jsonString(outcome.note)) +
                   ",\"camera\":" + camera_.stateJson());
        } else {
          std::string text = hex + "  " + ptztools::describeFrame(e.frame);
          text += outcome.accepted ? "  | " + camera_.stateText() : "  | ignored";
          if (!outcome.note.empty()) text += " (" + outcome.note + ")";
          line(t, "", text);
        }
        break;
      }
      case StreamEvent::Type::BadChecksum: {
        ++badChecksums_;
        char sums[64];
        std::snprintf(sums, sizeof sums, "%02X", e.expectedSum);
        if (options_.json) {
          line(t, "bad-checksum",
               ",\"hex\":" + ptztools::jsonString(hex) +
                   ",\"expected\":" + ptztools::jsonString(sums));
        } else {
          line(t, "", hex + "  bad checksum (bytes 1 to 5 add up to " + sums + "), frame dropped");
        }
        break;
      }
      case StreamEvent::Type::Stray:
        strayBytes_ += e.bytes.size();
        if (options_.json) {
          line(t, "stray",
               ",\"hex\":" + ptztools::jsonString(hex) +
                   ",\"count\":" + std::to_string(e.bytes.size()));
        } else {
          line(t, "",
               hex + "  " + std::to_string(e.bytes.size()) + " stray byte" +
                   (e.bytes.size() == 1 ? "" : "s") + ", skipped");
        }
        break;
    }
  }

  void info(const std::string& key, const std::string& value) {
    if (options_.json) {
      std::printf("{\"event\":%s,\"%s\":%s}\n", ptztools::jsonString(key).c_str(),
                  key == "pty" ? "path" : "text", ptztools::jsonString(value).c_str());
    } else {
      std::printf("%s\n", value.c_str());
    }
    std::fflush(stdout);
  }

  void summary(double t) {
    camera_.advance(t);
    if (options_.json) {
      std::printf(
          "{\"event\":\"summary\",\"t\":%.6f,\"frames\":%zu,\"ignored\":%zu,\"bad_checksums\":%zu,"
          "\"stray_bytes\":%zu,\"camera\":%s,\"presets\":%s}\n",
          t, frames_, ignored_, badChecksums_, strayBytes_, camera_.stateJson().c_str(),
          camera_.presetsJson().c_str());
    } else {
      std::printf(
          "summary: %zu frames, %zu for other cameras, %zu bad checksums, %zu stray bytes\n",
          frames_, ignored_, badChecksums_, strayBytes_);
      std::printf("camera: %s\n", camera_.stateText().c_str());
      for (const auto& [id, pose] : camera_.presets()) {
        std::printf("preset %d: pan %.1f tilt %.1f zoom %.1fx\n", id, pose.pan, pose.tilt,
                    pose.zoom);
      }
    }
    std::fflush(stdout);
  }

 private:
  void line(double t, const std::string& event, const std::string& body) {
    if (options_.json) {
      std::printf("{\"event\":\"%s\",\"t\":%.6f%s}\n", event.c_str(), t, body.c_str());
    } else {
      timeval now;
      gettimeofday(&now, nullptr);
      tm local;
      localtime_r(&now.tv_sec, &local);
      std::printf("%02d:%02d:%02d.%03ld %10.6f  %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_usec / 1000), t, body.c_str());
    }
    std::fflush(stdout);
  }

  const Options& options_;
  ptzsim::CameraModel& camera_;
  std::chrono::steady_clock::time_point start_;
  std::size_t frames_ = 0, ignored_ = 0, badChecksums_ = 0, strayBytes_ = 0;
};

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
  const Options options = parseOptions(argc, argv);

  int wake[2];
  if (pipe(wake) != 0) {
    std::fprintf(stderr, "ptzsim: cannot create a pipe: %s\n", strerror(errno));
    return 1;
  }
  wakeWrite = wake[1];
  fcntl(wake[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

  std::unique_ptr<ptzsim::PseudoTerminal> pty;
  int fd = -1;
  try {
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
  // Reads never block: what is there is taken after poll says so, and the final read on a
  // signal takes what is left without waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  ptzsim::CameraModel camera(options.address);
  Reporter reporter(options, camera);
  if (pty) reporter.info("pty", pty->hostPath());

  ptztools::FrameStreamParser parser;
  double t = 0;
  auto sink = [&](const StreamEvent& e) { reporter.event(e, t); };
  int status = 0;

  // Returns false when the line failed.
  auto readAvailable = [&]() -> bool {
    for (;;) {
      uint8_t buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        // The time a frame was seen: right after the read that completed it.
        t = reporter.since(std::chrono::steady_clock::now());
        parser.feed(buffer, static_cast<std::size_t>(n), sink);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n == 0) {
        std::fprintf(stderr, "ptzsim: %s closed\n",
                     options.pty ? pty->hostPath().c_str() : options.device.c_str());
      } else {
        std::fprintf(stderr, "ptzsim: read from %s failed: %s\n",
                     options.pty ? pty->hostPath().c_str() : options.device.c_str(),
                     strerror(errno));
      }
      return false;
    }
  };

  while (stopSignal == 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const int n = poll(fds, 2, parser.pending() ? kCutFrameMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "ptzsim: poll failed: %s\n", strerror(errno));
      status = 1;
      break;
    }
    if (n == 0) {
      t = reporter.since(std::chrono::steady_clock::now());
      parser.flush(sink);
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (!readAvailable()) {
        status = 1;
        break;
      }
    }
  }
  if (status == 0) readAvailable();
  t = reporter.since(std::chrono::steady_clock::now());
  parser.flush(sink);
  reporter.summary(t);
  return status;
}
