// Everything ptzhost says about how to use it, in one place: the usage and options for --help,
// and the command list that --help and the "help" command show, as text or as JSON.
#ifndef TOOLS_PTZHOST_HELP_TEXT_H
#define TOOLS_PTZHOST_HELP_TEXT_H

#include <string>

#include "common/reporter.h"

namespace ptzhost {

// "Usage: ..." and the options, ending with a blank line.
const char* usageText();

// "Commands:" and one line (or more) per command.
std::string commandHelpText();

// [{"command":"up","help":"tilt up"},...]
std::string commandHelpJson();

// What the "help" command prints: the command list as text, or as one JSON object
// {"event":"help","commands":[...]}.
ptztools::Report helpReport();

}  // namespace ptzhost

#endif
