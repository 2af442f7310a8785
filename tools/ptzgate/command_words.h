// The words of the REST body and of MQTT ("left", "goto 3", "tour 1:50:50:2 2:50:50:2") turned
// into the core's typed command at the edge, by ptzhost's own parser: exactly one camera
// command; the host's own words (wait, help, quit), several commands and control characters are
// refused.
#ifndef TOOLS_PTZGATE_COMMAND_WORDS_H
#define TOOLS_PTZGATE_COMMAND_WORDS_H

#include <string>

#include "core/commands.h"

namespace ptzgate {

ptztools::Parsed<ptztools::Command> parseCameraCommand(const std::string& text);

}  // namespace ptzgate

#endif
