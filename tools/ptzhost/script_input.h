// Commands typed at a terminal or read from a script, one line at a time, from standard input.
#ifndef TOOLS_PTZHOST_SCRIPT_INPUT_H
#define TOOLS_PTZHOST_SCRIPT_INPUT_H

#include "common/interrupts.h"
#include "ptzhost/command_runner.h"

namespace ptzhost {

// Reads standard input without blocking signals out and runs it line by line (see
// CommandRunner::runLine) until the input ends, a quit or a signal. At a terminal it prompts.
void runStandardInput(CommandRunner& runner, const ptztools::Interrupts& interrupts);

}  // namespace ptzhost

#endif
