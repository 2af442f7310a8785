// ptzhost: drives one camera through the driver module over a serial line (or a dry run).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/frame_decoder.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/interrupts.h"
#include "ptzhost/module_loader.h"
#include "ptzhost/module_location.h"
#include "ptzhost/paced_transport.h"
#include "ptzhost/serial_line.h"
#include "ptzhost/session.h"
#include "ptzhost/version.h"

namespace {

using ptzhost::Command;
using ptzhost::ParseError;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string device;
  bool dryRun = false;
  std::string module;  // empty: the installed module, else the build's
  uint64_t camera = 1;
  uint32_t port = 1;
  uint32_t address = 1;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> commands;
};

const char kUsage[] =
    "Usage: ptzhost (--device PATH | --dry-run) [options] [COMMAND ...]\n"
    "Drives one Pelco-D camera through the driver module. Commands come from the arguments or,\n"
    "when there are none, one per line from standard input ('#' starts a comment).\n"
    "\n"
    "Options:\n"
    "  -d, --device PATH    serial device to open (configured from the module's line settings)\n"
    "  -n, --dry-run        write no device; print each frame the module sends\n"
    "  -m, --module PATH    driver module to load (default: the one installed with ptzhost,\n"
    "                       in the lib folder beside its bin folder, else the one its build\n"
    "                       produced); the start line says which one it loaded\n"
    "      --camera ID      camera identifier given to the module, 0..2^64-1 (default 1); it\n"
    "                       keys the camera's stored speed in ./ini/PTZ.ini\n"
    "      --port N         port number handed to the module, 0..65535 (default 1)\n"
    "      --address N      Pelco-D camera address, 0..255 (default 1)\n"
    "      --json           one JSON object per line instead of text\n"
    "  -q, --quiet          do not print the frames\n"
    "  -h, --help           this help\n"
    "      --version        the version, and the module ptzhost would load\n"
    "\n"
    "Each frame is printed as hex and its meaning, e.g.\n"
    "  FF 01 00 04 31 31 67  address 1: pan left 49\n"
    "On the device, frames are written whole, one at a time, at least one frame time apart.\n"
    "On exit (end of input, quit, SIGINT, SIGTERM, SIGHUP) a running tour is stopped, a stop\n"
    "frame is sent and the driver is released. Exit status: 0 done, 1 failure, 2 bad usage,\n"
    "128+N after signal N.\n"
    "\n";

void error(const std::string& message) { std::fprintf(stderr, "ptzhost: %s\n", message.c_str()); }

// Options come first; the first word that is not an option starts the commands.
Options parseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](const std::string& name, const char* inlineValue) -> std::string {
    if (inlineValue != nullptr) return inlineValue;
    if (i + 1 >= argc) throw ParseError("option " + name + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    const char* inlineValue = nullptr;
    const std::size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      inlineValue = argv[i] + eq + 1;
      arg.resize(eq);
    }
    if (arg == "-d" || arg == "--device") {
      o.device = value(arg, inlineValue);
    } else if (arg == "-n" || arg == "--dry-run") {
      o.dryRun = true;
    } else if (arg == "-m" || arg == "--module") {
      o.module = value(arg, inlineValue);
    } else if (arg == "--camera") {
      o.camera = ptzhost::parseNumber(value(arg, inlineValue), 0, UINT64_MAX, "camera id");
    } else if (arg == "--port") {
      o.port =
          static_cast<uint32_t>(ptzhost::parseNumber(value(arg, inlineValue), 0, 65535, "port"));
    } else if (arg == "--address") {
      o.address =
          static_cast<uint32_t>(ptzhost::parseNumber(value(arg, inlineValue), 0, 255, "address"));
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else {
      throw ParseError("unknown option " + ptzhost::quoted(arg) + " (try --help)");
    }
  }
  for (; i < argc; ++i) o.commands.push_back(argv[i]);
  if (!o.help && !o.version && !o.dryRun && o.device.empty()) {
    throw ParseError("give --device PATH, or --dry-run (try --help)");
  }
  if (o.dryRun && !o.device.empty()) throw ParseError("--dry-run and --device exclude each other");
  return o;
}

// Prints each frame as the line takes it; write failures go to stderr once per run of failures.
class FramePrinter {
 public:
  FramePrinter(const Options& options, std::chrono::steady_clock::time_point start)
      : options_(options), start_(start) {}

  void operator()(const ptzhost::SentFrame& sent) {
    if (!sent.error.empty() && sent.error != lastError_) error(sent.error);
    lastError_ = sent.error;
    if (options_.quiet || sent.bytes.size() != ptztools::kFrameSize) return;
    ptztools::FrameBytes bytes;
    std::copy(sent.bytes.begin(), sent.bytes.end(), bytes.begin());
    const ptztools::DecodedFrame frame = ptztools::decodeFrame(bytes);
    if (options_.json) {
      const double t = std::chrono::duration<double>(sent.at - start_).count();
      std::printf("{\"event\":\"frame\",\"t\":%.6f,%s,\"written\":%s}\n", t,
                  ptztools::jsonFields(frame).c_str(),
                  options_.dryRun || !sent.error.empty() ? "false" : "true");
    } else {
      std::printf("%s  %s\n", ptztools::hexBytes(bytes.data(), bytes.size()).c_str(),
                  ptztools::describeFrame(frame).c_str());
    }
    std::fflush(stdout);
  }

 private:
  const Options& options_;
  std::chrono::steady_clock::time_point start_;
  std::string lastError_;
};

void printStart(const Options& o, const ptzhost::ModuleLocation& module,
                const std::string& description, const CommParam& line,
                std::chrono::nanoseconds gap) {
  const std::string settings = ptzhost::settingsText(line);
  if (o.json) {
    std::printf(
        "{\"event\":\"start\",\"module\":%s,\"module_source\":\"%s\",\"description\":%s,"
        "\"device\":%s,\"settings\":%s,\"frame_gap_ms\":%.3f,\"camera\":%llu,\"port\":%u,"
        "\"address\":%u}\n",
        ptztools::jsonString(module.path).c_str(), module.name(),
        ptztools::jsonString(description).c_str(),
        o.dryRun ? "null" : ptztools::jsonString(o.device).c_str(),
        ptztools::jsonString(settings).c_str(), gap.count() / 1e6,
        static_cast<unsigned long long>(o.camera), o.port, o.address);
  } else {
    std::printf("module: %s\n", ptzhost::moduleSummary(description.c_str(), module).c_str());
    if (o.dryRun) {
      std::printf("line: dry run, nothing is written (%s)\n", settings.c_str());
    } else {
      std::printf("line: %s, %s, frames at least %.1f ms apart\n", o.device.c_str(),
                  settings.c_str(), gap.count() / 1e6);
    }
    std::printf("camera: id %llu, port %u, address %u\n", static_cast<unsigned long long>(o.camera),
                o.port, o.address);
  }
  std::fflush(stdout);
}

// Runs commands until a quit or a signal; false when it must stop.
bool run(ptzhost::Session& session, const Command& command, const ptzhost::Interrupts& interrupts) {
  switch (command.type) {
    case Command::Type::Quit:
      return false;
    case Command::Type::Help:
      std::fputs(ptzhost::commandHelp().c_str(), stdout);
      std::fflush(stdout);
      return true;
    case Command::Type::Wait:
      return interrupts.sleepFor(std::chrono::duration<double>(command.seconds));
    case Command::Type::Control: {
      const std::string problem = session.execute(command);
      if (!problem.empty()) error(problem);
      return interrupts.signal() == 0;
    }
  }
  return true;
}

// Reads standard input line by line without blocking signals out: a person at the keyboard or
// a script. Faults in a line are reported and the next line is read.
void runInteractive(ptzhost::Session& session, const ptzhost::Interrupts& interrupts) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) std::printf("type help for the commands, quit or Ctrl-D to end\n");
  std::string pending;
  bool eof = false;
  for (;;) {
    std::size_t newline;
    while ((newline = pending.find('\n')) == std::string::npos && !eof) {
      if (terminal) {
        std::printf("ptz> ");
        std::fflush(stdout);
      }
      if (!interrupts.waitReadable(STDIN_FILENO)) return;
      char buffer[512];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof = true;
        if (terminal) std::printf("\n");
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    if (newline == std::string::npos && pending.empty()) return;
    const std::string line = newline == std::string::npos ? pending : pending.substr(0, newline);
    pending.erase(0, newline == std::string::npos ? pending.size() : newline + 1);

    std::vector<Command> commands;
    try {
      commands = ptzhost::parseCommands(ptzhost::splitLine(line));
    } catch (const ParseError& e) {
      error(e.what());
      continue;
    }
    for (const Command& command : commands) {
      if (!run(session, command, interrupts)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<Command> commands;
  try {
    options = parseOptions(argc, argv);
    if (options.help) {
      std::fputs(kUsage, stdout);
      std::fputs(ptzhost::commandHelp().c_str(), stdout);
      return 0;
    }
    if (options.version) return ptzhost::reportVersion(options.module);
    // All of it is checked before anything is loaded, opened or sent.
    commands = ptzhost::parseCommands(options.commands);
  } catch (const ParseError& e) {
    error(e.what());
    return kExitUsage;
  }

  // Output that nobody reads any more (ptzhost ... | head) must not end the host before it has
  // stopped the camera: a failed print is only a lost line.
  signal(SIGPIPE, SIG_IGN);
  try {
    ptzhost::Interrupts interrupts;  // first: every later thread inherits the blocked signals
    const auto start = std::chrono::steady_clock::now();

    const ptzhost::ModuleLocation location = ptzhost::locateModule(options.module);
    ptzhost::Module module(location.path);
    char description[128] = {0};
    module.getDrvInfo(description, nullptr, nullptr);
    CommParam line;
    module.getCommParamEx(&line);

    std::unique_ptr<ptzhost::Line> device;
    if (options.dryRun) {
      device = std::make_unique<ptzhost::NullLine>();
    } else {
      device = std::make_unique<ptzhost::SerialLine>(options.device, line);
    }
    // A dry run has no line to protect, so it is not paced; frames are still one at a time.
    const std::chrono::nanoseconds gap = options.dryRun
                                             ? std::chrono::nanoseconds(0)
                                             : ptzhost::wireTime(line, ptztools::kFrameSize);
    printStart(options, location, description, line, ptzhost::wireTime(line, ptztools::kFrameSize));

    FramePrinter printer(options, start);
    ptzhost::PacedTransport transport(*device, gap, std::ref(printer));
    ptzhost::Session session(module, transport, options.camera, options.port, options.address);

    if (options.commands.empty()) {
      runInteractive(session, interrupts);
    } else {
      for (const Command& command : commands) {
        if (!run(session, command, interrupts)) break;
      }
    }
    session.shutdown();
    const int sig = interrupts.signal();
    return sig != 0 ? 128 + sig : 0;
  } catch (const std::exception& e) {
    error(e.what());
    return kExitFailure;
  }
}
