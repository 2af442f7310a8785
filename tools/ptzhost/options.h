// ptzhost's command line: the options, then the commands.
#ifndef TOOLS_PTZHOST_OPTIONS_H
#define TOOLS_PTZHOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ptzhost/keyboard/keyboard_options.h"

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

// Options come first; the first word that is not an option starts the commands. Throws
// ptztools::ParseError.
Options parseOptions(int argc, const char* const* argv);

}  // namespace ptzhost

#endif
