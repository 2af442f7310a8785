/*
 * Reads the command line into Options and writes the help. parseOptions() walks the arguments
 * once, stops at the first command word and then checks that the options agree with each other;
 * errors are gathered in the scanner and handed back in the result rather than printed. helpText()
 * joins fixed text with the platform's words from kPlatform and with the command and key help,
 * while helpReport() gives the commands' help alone, as text and as JSON.
 */
#include "ptzhost/cli.h"

#include <cstdio>

#include "core/core.h"
#include "core/help_text.h"
#include "core/module_location.h"
#include "core/os.h"
#include "core/session.h"

namespace ptzhost {
namespace {

using ptztools::ArgumentScanner;

// The platform's words in the help.
struct PlatformHelp {
  // These strings are set into the middle of sentences and option terms in helpText(), so they
  // carry their own spaces and quotes and mostly no full stop.
  const char* device;           // what --device takes: "PATH"
  const char* deviceHelp;       // what --device does
  const char* exampleDevice;    // "/dev/ttyUSB0"
  // When true, helpText() puts kInstalledModule directly before moduleDefault; when false,
  // moduleDefault must read as a complete phrase by itself.
  bool namesModule;             // moduleDefault follows the installed module's name
  const char* moduleDefault;    // where the module is looked for without --module
  const char* directoryMarks;   // what makes a module name a path: "'/'"
  const char* interrupts;       // what ends the host like quit: "SIGINT, SIGTERM, SIGHUP"
  const char* interrupt;        // one of them, "signal"
  const char* interruptStatus;  // the exit status after them: "128+N"
  const char* interruptStatusText;
  const char* seeAlso;
};

#ifdef _WIN32
// The module default starts with a space because the module's name is put before it.
const PlatformHelp kPlatform = {
    "PORT",
    "COM port to open, e.g. COM3 or COM12, set from the module's line settings; it is taken "
    "for this program alone and given back as it was",
    "COM3",
    true,
    " next to ptzhost.exe",
    "'\\' or '/'",
    "Ctrl-C, Ctrl-Break, closing the console",
    "Ctrl-C",
    "130",
    "after Ctrl-C, Ctrl-Break or closing the console, the camera stopped first",
    "README.txt beside the x86 and x64 folders.",
};
#else
// The module default begins without a space: it follows "default: " directly.
const PlatformHelp kPlatform = {
    "PATH",
    "serial device to open, set from the module's line settings; it is taken for this "
    "program alone and given back as it was",
    "/dev/ttyUSB0",
    false,
    "the one installed with ptzhost, in the lib folder beside its bin folder (a build tree is "
    "laid out the same way); the start line says which one it loaded",
    "'/'",
    "SIGINT, SIGTERM, SIGHUP",
    "signal",
    "128+N",
    "after signal N, the camera stopped first",
    "ptzsim(1), the simulated camera; the README in /usr/share/doc/pelcod-brastok.",
};
#endif

// The options' column of texts.
constexpr std::size_t kOptionColumn = 23;

}  // namespace

// On an error the value still holds what was read so far, so a caller must look at the error
// before using the options.
ptztools::Parsed<Options> parseOptions(int argc, const char* const* argv) {
  ptztools::Parsed<Options> result;
  Options& o = result.value;
  ArgumentScanner args(argc, argv);
  for (ArgumentScanner::Kind kind = args.next(); kind != ArgumentScanner::Kind::End;
       kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      // The state of "--" is noted before the remaining words are taken. After "ptzhost --dry-run
      // -- left" the words go unchecked; without the "--" each one is tested, the first included.
      const bool checked = !args.optionsEnded();
      o.commands.push_back(args.word());
      // The first command takes all the remaining words with it, which is why the loop over the
      // options ends below.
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
    // Each flag() call both tests the current word and sets its bool, and the chain stops at the
    // first match.
    if (args.flag("-n", "--dry-run", o.dryRun) || args.flag("--json", o.json) ||
        args.flag("-q", "--quiet", o.quiet) || args.flag("-h", "--help", o.help) ||
        args.flag("--version", o.version)) {
      continue;
    }
    if (args.is("-d", "--device")) {
      o.device = args.value();
    } else if (args.is("-m", "--module")) {
      o.module = args.value();
      // An empty name is reported only when no error stands already, so a missing value keeps its
      // own message.
      if (o.module.empty() && args.error().empty())
        args.fail("option --module needs a file name, not ''");
    } else if (args.is("--camera")) {
      // The whole 64-bit range is allowed, zero included, as the help says.
      o.camera = args.number(0, UINT64_MAX, "camera id");
    } else if (args.is("--port")) {
      // The limits passed to number() fit in 32 bits, so the cast does not cut an accepted value;
      // the same holds for the address.
      o.port = static_cast<uint32_t>(args.number(0, 65535, "port"));
    } else if (args.is("--address")) {
      o.address = static_cast<uint32_t>(args.number(0, 255, "address"));
    } else if (!parseKeyboardOption(args, o.keyboard)) {
      args.fail("unknown option " + ptztools::quoted(args.word()) + " (try --help)");
    }
  }
  // The options are compared only after all were read, so their order does not matter, and only
  // without an earlier error, so the first complaint is the one shown.
  if (args.error().empty()) {
    // Help and version need neither a device nor a dry run. The second test has no such exception:
    // --help with both --dry-run and --device is still refused.
    if (!o.help && !o.version && !o.dryRun && o.device.empty()) {
      args.fail(std::string("give --device ") + kPlatform.device + ", or --dry-run (try --help)");
    } else if (o.dryRun && !o.device.empty()) {
      args.fail("--dry-run and --device exclude each other");
    }
  }
  result.error = args.error();
  return result;
}

// Builds the whole text in the order it is printed, from one string that grows section by section.
// Defaults, ranges and exit statuses are written out as words here, so changing one of them in the
// code means changing its sentence too.
std::string helpText() {
  using ptztools::helpEntry;
  using ptztools::helpParagraph;
  const PlatformHelp& p = kPlatform;
  const std::string device = p.device;
  const std::string onDevice = std::string("ptzhost --device ") + p.exampleDevice;
  // Gives all options the same text column; the terms bring their own indentation.
  auto option = [](const char* term, const std::string& text) {
    return helpEntry(term, text, kOptionColumn);
  };
  // The command stands on its own line as given, and its explanation goes below it, indented by 6.
  auto example = [](const std::string& command, const char* what) {
    return "  " + command + "\n" + helpParagraph(what, 6);
  };
  std::string text =
      "Usage: ptzhost (--device " + device + " | --dry-run) [options] [COMMAND ...]\n";
  text += helpParagraph(
      "Drives one Pelco-D camera through the driver module. Commands come from the arguments "
      "or, when there are none, one per line from standard input ('#' starts a comment). At a "
      "terminal without commands the keys drive the camera instead (the keyboard mode).");
  text +=
      "\nOptions:\n" + helpParagraph("Options come before the commands; --name=VALUE works too.");
  text += option(("-d, --device " + device).c_str(), p.deviceHelp);
  text += option("-n, --dry-run",
                 "print each frame instead of sending it; the stored speed is read as on the "
                 "device, and no file is changed");
  // On Windows this reads as the installed module's name and then " next to ptzhost.exe";
  // elsewhere the name is left out and the longer phrase tells the place.
  text += option("-m, --module PATH", std::string("driver module to load (default: ") +
                                          (p.namesModule ? ptztools::kInstalledModule : "") +
                                          p.moduleDefault + "); a name without " +
                                          p.directoryMarks + " is a file in the current directory");
  // The four leading spaces stand where other options have "-d, ", so that the long names line up.
  text += option("    --camera ID",
                 std::string("camera identifier given to the module, 0..2^64-1 (default 1); it "
                             "keys the camera's stored speed in ./") +
                     ptztools::kSettingsFile);
  text += option("    --port N", "port number handed to the module, 0..65535 (default 1)");
  text += option("    --address N", "Pelco-D camera address, 0..255 (default 1)");
  text += option("    --json", "one JSON object per line instead of text");
  text += option("-q, --quiet", "do not print the frames");
  text += option("-h, --help", "this help");
  text += option("    --version", "the version, and the module ptzhost would load");
  text += option("    --keys", "the keyboard mode (standard input must be a terminal)");
  text += option("    --lines", "commands one per line from standard input, also at a terminal");
  text += "\nKeyboard mode:\n";
  text += option("    --latch",
                 "a move key starts a move that goes on until space or another key; otherwise "
                 "a move goes on while its key is held");
  // The 300 here, like the 700 below, is plain text and does not follow the value the keyboard
  // mode uses.
  text += option("    --release-ms N",
                 "a held move stops N ms after the key's last repeat (default 300)");
  text += option("    --repeat-delay-ms N",
                 "a first press alone moves for N ms, longer than the terminal's delay before "
                 "its key repeats (default 700)");
  text += option("    --tour P:PAN:TILT:DWELL ...", "the tour that t starts (as the tour command)");
  text += "\nOutput:\n";
  text += helpParagraph("Each frame is printed as hex and its meaning, e.g.");
  // The sample is a consistent Pelco-D frame: address 01, pan speed 31 hex, which is 49, and as
  // its last byte the sum 01+00+04+31+31 = 67 hex. Changing one byte means changing the sum and
  // the words after it.
  text += "  FF 01 00 04 31 31 67  address 1: pan left 49\n";
  text += helpParagraph(
      "On the device, frames are written whole, one at a time, at least one frame time apart, "
      "and the line is left idle for one frame time at the end.");
  text += "\nOn exit:\n";
  // The platform's list of interrupts lands between "quit, " and a comma, so it has to read as
  // part of that enumeration.
  text += helpParagraph(
      std::string("At the end of input, quit, ") + p.interrupts +
      ", a running tour is stopped and gets a stop frame; a move, zoom, focus or iris command "
      "still in force gets one too. After a go-to, a preset, a camera function or a stop "
      "nothing is sent, so the camera ends where it was sent. A second " +
      p.interrupt + " lets this finish; a third forces the exit.");
  // The command and key sections come from the functions that describe them, so a new command or
  // key needs no edit here.
  text += "\n" + ptztools::commandHelpText();
  text += "\n" + keyboardHelpText();
  text += "\nExamples:\n";
  text += example("ptzhost --dry-run left wait 1 stop",
                  "print the frames of a one-second pan to the left, sending nothing");
  text += example(onDevice + " --address 2 goto 1", "send the camera at address 2 to preset 1");
  text += example(onDevice + " < tour.txt", "run the commands of a file, one per line");
  text += example(onDevice, "at a terminal: drive the camera with the keys (? lists them)");
  text += "\nFiles:\n";
  text += helpEntry(
      std::string("./") + ptztools::kSettingsFile,
      "each camera's speed, under its --camera ID in the section [PelcoD_Brastok], relative to "
      "the current directory: read when the camera is set up, written by a speed command or "
      "key (a dry run only reads it); the folder ini is made when it is missing",
      kOptionColumn);
  text += "\nExit status:\n";
  // The terms are short, so these entries use column 8 instead of the options' column.
  text += helpEntry("0", "done", 8);
  text += helpEntry("1",
                    "a failure: the device, the module, a write to the line, a line of standard "
                    "input that failed, a speed that could not be stored",
                    8);
  text += helpEntry("2", "bad usage", 8);
  // The status is text because on POSIX it is a formula, "128+N": SIGINT, signal 2, gives 130, the
  // number Windows names outright.
  text += helpEntry(p.interruptStatus, p.interruptStatusText, 8);
  text += "\nSee also:\n" + helpParagraph(p.seeAlso, 2);
  return text;
}

// Adds the heading to the key list; helpText() uses it as its keyboard section.
std::string keyboardHelpText() { return "Keys in the keyboard mode:\n" + keyHelpText(); }

ptztools::Report helpReport() {
  std::string text = ptztools::commandHelpText();
  // Takes off one final newline from the text. The test for empty must come first, since back() on
  // an empty string is undefined.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The JSON and the text describe the same commands in one report, whichever form is printed;
  // options and keys are left out of both.
  return ptztools::Report("help").json("commands", ptztools::commandHelpJson()).text(text);
}

}  // namespace ptzhost
