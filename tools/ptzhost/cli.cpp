#include "ptzhost/cli.h"

#include <cstdio>

#include "core/core.h"
#include "core/os.h"
#include "core/session.h"

namespace ptzhost {
namespace {

using ptztools::ArgumentScanner;

// The platform's words in the usage text.
struct PlatformHelp {
  const char* device;           // what --device takes: "PATH"
  const char* deviceHelp;       // the rest of --device's lines, after "  -d, --device PATH    "
  const char* moduleDefault;    // "the one this build produced"
  const char* directoryMarks;   // what makes a module name a path: "'/'"
  const char* interrupts;       // what ends the host like quit: "SIGINT, SIGTERM, SIGHUP"
  const char* interrupt;        // one of them, "signal"
  const char* interruptStatus;  // the exit status after them, "128+N after signal N"
};

#ifdef _WIN32
const PlatformHelp kPlatform = {
    "PORT",
    "COM port to open, e.g. COM3 or COM12 (set from the module's line\n"
    "                       settings); it is taken for this program alone and given back as\n"
    "                       it was\n",
    PTZHOST_INSTALLED_MODULE " next to ptzhost.exe",
    "'\\' or '/'",
    "Ctrl-C, Ctrl-Break, closing the console",
    "Ctrl-C",
    "130 after Ctrl-C, Ctrl-Break or closing the console",
};
#else
const PlatformHelp kPlatform = {
    "PATH",
    "serial device to open (configured from the module's line settings);\n"
    "                       it is taken for this program alone and given back as it was\n",
    "the one installed with ptzhost, in\n"
    "                       the lib folder beside its bin folder, else the one its build\n"
    "                       produced; the start line says which one it loaded",
    "'/'",
    "SIGINT, SIGTERM, SIGHUP",
    "signal",
    "128+N after signal N",
};
#endif

// `dir`/`relative` with "." and ".." taken out, as a person would write the path.
std::string joinNormal(const std::string& dir, const std::string& relative) {
  if (relative.find("..") == std::string::npos) {
    // A file beside the program: the directory as the system spelled it.
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return dir + (separated ? "" : "/") + relative;
  }
  const std::string whole = dir + "/" + relative;
  const bool absolute = !whole.empty() && whole[0] == '/';
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= whole.size()) {
    std::size_t to = whole.find_first_of("/\\", from);
    if (to == std::string::npos) to = whole.size();
    const std::string part = whole.substr(from, to - from);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = to + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace

ptztools::Parsed<Options> parseOptions(int argc, const char* const* argv) {
  ptztools::Parsed<Options> result;
  Options& o = result.value;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      const bool checked = !args.optionsEnded();
      o.commands.push_back(args.word());
      for (std::string& word : args.rest()) o.commands.push_back(std::move(word));
      // "left --dry-run" would otherwise send to the device before the option is read as a
      // command and refused; after "--" every word is a command.
      for (const std::string& word : o.commands) {
        if (checked && ptztools::looksLikeOption(word)) {
          args.fail("options come before commands: " + ptztools::quoted(word) + " (try --help)");
          break;
        }
      }
      break;
    }
    if (args.is("-d", "--device")) {
      o.device = args.value();
    } else if (args.is("-n", "--dry-run")) {
      args.noValue();
      o.dryRun = true;
    } else if (args.is("-m", "--module")) {
      o.module = args.value();
      if (o.module.empty() && args.error().empty())
        args.fail("option --module needs a file name, not ''");
    } else if (args.is("--camera")) {
      o.camera = args.number(0, UINT64_MAX, "camera id");
    } else if (args.is("--port")) {
      o.port = static_cast<uint32_t>(args.number(0, 65535, "port"));
    } else if (args.is("--address")) {
      o.address = static_cast<uint32_t>(args.number(0, 255, "address"));
    } else if (args.is("--json")) {
      args.noValue();
      o.json = true;
    } else if (args.is("-q", "--quiet")) {
      args.noValue();
      o.quiet = true;
    } else if (args.is("-h", "--help")) {
      args.noValue();
      o.help = true;
    } else if (args.is("--version")) {
      args.noValue();
      o.version = true;
    } else if (!parseKeyboardOption(args, o.keyboard)) {
      args.fail("unknown option " + ptztools::quoted(args.word()) + " (try --help)");
    }
  }
  if (args.error().empty()) {
    if (!o.help && !o.version && !o.dryRun && o.device.empty()) {
      args.fail(std::string("give --device ") + kPlatform.device + ", or --dry-run (try --help)");
    } else if (o.dryRun && !o.device.empty()) {
      args.fail("--dry-run and --device exclude each other");
    }
  }
  result.error = args.error();
  return result;
}

const char* usageText() {
  const PlatformHelp& p = kPlatform;
  static const std::string usage =
      std::string("Usage: ptzhost (--device ") + p.device +
      " | --dry-run) [options] [COMMAND ...]\n"
      "Drives one Pelco-D camera through the driver module. Commands come from the arguments or,\n"
      "when there are none, one per line from standard input ('#' starts a comment). At a\n"
      "terminal without commands the keys drive the camera instead (the keyboard mode, below).\n"
      "\n"
      "Options (before the commands; --name=VALUE works too):\n"
      "  -d, --device " +
      p.device + "    " + p.deviceHelp +
      "  -n, --dry-run        write no device; print each frame the module sends\n"
      "  -m, --module PATH    driver module to load (default: " +
      p.moduleDefault +
      ");\n"
      "                       a name without " +
      p.directoryMarks +
      " is a file in the current directory\n"
      "      --camera ID      camera identifier given to the module, 0..2^64-1 (default 1); it\n"
      "                       keys the camera's stored speed in ./" +
      ptztools::kSettingsFile +
      "\n"
      "      --port N         port number handed to the module, 0..65535 (default 1)\n"
      "      --address N      Pelco-D camera address, 0..255 (default 1)\n"
      "      --json           one JSON object per line instead of text\n"
      "  -q, --quiet          do not print the frames\n"
      "  -h, --help           this help\n"
      "      --version        the version, and the module ptzhost would load\n"
      "      --keys           the keyboard mode (standard input must be a terminal)\n"
      "      --lines          commands one per line from standard input, also at a terminal\n"
      "Keyboard mode:\n"
      "      --latch          a move key starts a move that goes on until space or another key;\n"
      "                       otherwise a move goes on while its key is held\n"
      "      --release-ms N   a held move stops N ms after the key's last repeat (default 300)\n"
      "      --repeat-delay-ms N  a first press alone moves for N ms, longer than the terminal's\n"
      "                       delay before its key repeats (default 700)\n"
      "      --tour P:PAN:TILT:DWELL ...  the tour that t starts (as the tour command)\n"
      "\n"
      "Each frame is printed as hex and its meaning, e.g.\n"
      "  FF 01 00 04 31 31 67  address 1: pan left 49\n"
      "On the device, frames are written whole, one at a time, at least one frame time apart,\n"
      "and the line is left idle for one frame time at the end.\n"
      "On exit (end of input, quit, " +
      p.interrupts +
      ") a running tour is stopped\n"
      "and gets a stop frame; a move, zoom, focus or iris command still in force gets one too.\n"
      "After a go-to, a preset, a camera function or a stop nothing is sent, so the camera ends\n"
      "where it was sent. A second " +
      p.interrupt +
      " lets this finish; a third forces the exit.\n"
      "Exit status: 0 done, 1 failure (the device, the module, a write to the line, a line of\n"
      "standard input that failed), 2 bad usage, " +
      p.interruptStatus + ".\n\n";
  return usage.c_str();
}

std::string keyboardHelpText() { return "Keys in the keyboard mode:\n" + keyHelpText(); }

ptztools::Report helpReport() {
  std::string text = ptztools::commandHelpText();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return ptztools::Report("help").json("commands", ptztools::commandHelpJson()).text(text);
}

const char* ModuleLocation::describe() const {
  switch (source) {
    case Source::Option:
      return "given with --module";
    case Source::Installed:
      return "installed beside ptzhost";
    case Source::Build:
      return "this build's";
  }
  return "";
}

const char* ModuleLocation::name() const {
  switch (source) {
    case Source::Option:
      return "option";
    case Source::Installed:
      return "installed";
    case Source::Build:
      return "build";
  }
  return "";
}

ptztools::Parsed<ModuleLocation> locateModule(const std::string& requested,
                                              const std::string& programDir,
                                              const std::string& installed,
                                              const std::string& built) {
  ptztools::Parsed<ModuleLocation> result;
  if (!requested.empty()) {
    result.value = {requested, ModuleLocation::Source::Option};
    return result;
  }
  std::string besideProgram;
  if (!programDir.empty()) {
    besideProgram = joinNormal(programDir, installed);
    if (ptztools::os::exists(besideProgram)) {
      result.value = {besideProgram, ModuleLocation::Source::Installed};
      return result;
    }
  }
  if (!built.empty() && ptztools::os::exists(built)) {
    result.value = {built, ModuleLocation::Source::Build};
    return result;
  }
  result.error = "no driver module " +
                 (besideProgram.empty() ? "" : "beside ptzhost (" + besideProgram + ") or ") +
                 "in the build (" + built + "); give --module PATH";
  return result;
}

ptztools::Parsed<ModuleLocation> locateModule(const std::string& requested) {
  return locateModule(requested, ptztools::os::programDirectory(), PTZHOST_INSTALLED_MODULE,
                      PTZHOST_BUILT_MODULE);
}

std::string moduleSummary(const std::string& description, const ModuleLocation& location) {
  return description + " (" + location.path + ", " + location.describe() + ")";
}

int reportVersion(const std::string& requestedModule) {
  ptztools::printVersion("ptzhost");
  std::fflush(stdout);
  const ptztools::Parsed<ModuleLocation> location = locateModule(requestedModule);
  if (!location.ok()) {
    std::fprintf(stderr, "ptzhost: %s\n", location.error.c_str());
    return 1;
  }
  ptztools::Module module(location.value.path);
  if (!module.ok()) {
    std::fprintf(stderr, "ptzhost: %s\n", module.error().c_str());
    return 1;
  }
  std::printf("module: %s\n", moduleSummary(module.description(), location.value).c_str());
  return 0;
}

}  // namespace ptzhost
