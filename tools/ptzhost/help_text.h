// Everything ptzhost says about how to use it, in one place: the usage and options for --help,
// the command list that --help and the "help" command show, as text or as JSON, and the keys.
#ifndef TOOLS_PTZHOST_HELP_TEXT_H
#define TOOLS_PTZHOST_HELP_TEXT_H

#include <string>

#include "common/reporter.h"

namespace ptzhost {

// "Usage: ..." and the options, ending with a blank line.
const char* usageText();

// "Commands:" and one line (or more) per command.
std::string commandHelpText();

// "Keys in the keyboard mode:" and one line per action with its keys.
std::string keyboardHelpText();

// [{"command":"up","help":"tilt up"},...]
std::string commandHelpJson();

// What the "help" command prints: the command list as text, or as one JSON object
// {"event":"help","commands":[...]}.
ptztools::Report helpReport();

}  // namespace ptzhost

#endif
