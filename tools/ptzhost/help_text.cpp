/*
 * Builds the help output from two sources: fixed usage text with the platform's words spliced in,
 * and the command list, which is rendered either as aligned text or as a JSON array. Both
 * renderings walk the same list, so a command added there shows up in both. The help command's
 * report carries the two forms together. Nothing here depends on the state of the camera or the
 * line.
 */
#include "ptzhost/help_text.h"

#include <cstdio>

#include "common/json_text.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/host_platform.h"
#include "ptzhost/keyboard/key_map.h"

namespace ptzhost {

const char* usageText() {
  const PlatformHelp& p = platformHelp();
  // Built on the first call and kept for the life of the process, which is why the returned
  // pointer stays valid. The platform's strings land inside fixed columns: deviceHelp has to bring
  // its own line breaks and indentation and end with a newline, because the next option follows
  // directly.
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
      "                       keys the camera's stored speed in ./ini/PTZ.ini\n"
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

std::string commandHelpText() {
  std::string text = "Commands:\n";
  char line[160];
  for (const CommandDescription& entry : commandList()) {
    // Lines after the first of an entry are indented to its text column.
    std::string help = entry.help;
    // The search resumes just after the newline it handled, so inserted spaces are passed over and
    // a help text with several breaks has all its later lines indented. The 31 spaces equal the
    // width of the column printed below: 2 leading, 28 for the syntax, 1 trailing. Change them
    // together.
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, 31, ' ');
    // A short syntax such as "up" is padded to 28 characters. One longer than that is not cut to
    // the column but pushes its help text right; only the buffer limits it, at 159 characters in
    // all. The help text is appended outside the buffer, so its length is free.
    std::snprintf(line, sizeof line, "  %-28s ", entry.syntax.c_str());
    text += line + help + "\n";
  }
  return text;
}

std::string commandHelpJson() {
  std::string json = "[";
  for (const CommandDescription& entry : commandList()) {
    std::string help = entry.help;
    for (char& c : help) {
      // The breaks only serve the text layout, so in JSON they become spaces and the help reads as
      // one sentence.
      if (c == '\n') c = ' ';
    }
    // Only the opening bracket is there before the first entry, so a size above 1 means an entry
    // precedes and a comma is due. An empty list gives "[]".
    if (json.size() > 1) json += ",";
    json += "{\"command\":" + ptztools::jsonString(entry.syntax) +
            ",\"help\":" + ptztools::jsonString(help) + "}";
  }
  return json + "]";
}

std::string keyboardHelpText() { return "Keys in the keyboard mode:\n" + keyHelpText(); }

ptztools::Report helpReport() {
  std::string text = commandHelpText();
  // The list ends with a newline after its last entry; a report's text goes without one, as the
  // start and frame reports do.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return ptztools::Report("help").json("commands", commandHelpJson()).text(text);
}

}  // namespace ptzhost
