// Everything ptzhost says about how to use it, in one place: the usage and options for --help,
// and the command list that --help and the "help" command show, as text or as JSON.
#ifndef TOOLS_PTZHOST_HELP_TEXT_H
#define TOOLS_PTZHOST_HELP_TEXT_H

#include <string>

namespace ptzhost {

// "Usage: ..." and the options, ending with a blank line.
const char* usageText();

// "Commands:" and one line (or more) per command.
std::string commandHelpText();

// [{"command":"up","help":"tilt up"},...]
std::string commandHelpJson();

}  // namespace ptzhost

#endif
