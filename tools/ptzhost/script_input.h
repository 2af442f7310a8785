// Commands typed at a terminal or read from a script, one line at a time, from standard input.
#ifndef TOOLS_PTZHOST_SCRIPT_INPUT_H
#define TOOLS_PTZHOST_SCRIPT_INPUT_H

#include "common/interrupts.h"
#include "common/reporter.h"
#include "ptzhost/command_runner.h"

namespace ptzhost {

// Reads standard input line by line without blocking signals out, and runs each line's commands
// until the input ends, a quit or a signal. Faults in a line are reported and the next line is
// read. At a terminal it prompts.
void runStandardInput(CommandRunner& runner, ptztools::Reporter& reporter,
                      const ptztools::Interrupts& interrupts);

}  // namespace ptzhost

#endif
