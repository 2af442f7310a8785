// ptzhost's command line: the options and the help.
#ifndef TOOLS_PTZHOST_CLI_H
#define TOOLS_PTZHOST_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/report.h"
#include "ptzhost/keyboard_options.h"

namespace ptzhost {

struct Options {
  std::string device;
  bool dryRun = false;
  std::string module;  // empty: the module installed with ptzhost, else the build's
  uint64_t camera = 1;
  uint32_t port = 1;
  uint32_t address = 1;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  KeyboardOptions keyboard;
  std::vector<std::string> commands;  // the words after the options, not yet parsed
};

// Options come first; the first word that is not an option starts the commands.
ptztools::Parsed<Options> parseOptions(int argc, const char* const* argv);

// --help: "Usage: ...", the options, the commands, the keys, examples, files, exit status; each
// line within ptztools::kHelpColumns. The manual page is made of it.
std::string helpText();
// "Keys in the keyboard mode:" and one line per action with its keys.
std::string keyboardHelpText();
// What the "help" command prints: the command list as text, or as one JSON object
// {"event":"help","commands":[...]}.
ptztools::Report helpReport();

}  // namespace ptzhost

#endif
