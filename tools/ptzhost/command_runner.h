// Carries out the host's commands on a session: Control commands through the module, and the
// host's own (wait, help, quit).
#ifndef TOOLS_PTZHOST_COMMAND_RUNNER_H
#define TOOLS_PTZHOST_COMMAND_RUNNER_H

#include "common/interrupts.h"
#include "common/reporter.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/session.h"

namespace ptzhost {

class CommandRunner {
 public:
  CommandRunner(Session& session, ptztools::Reporter& reporter,
                const ptztools::Interrupts& interrupts)
      : session_(session), reporter_(reporter), interrupts_(interrupts) {}

  enum class Next { Continue, Stop };

  // Runs one command and says whether the host goes on: Stop after quit or once a signal came.
  // What the module refused is reported and the host goes on.
  Next run(const Command& command);

 private:
  Session& session_;
  ptztools::Reporter& reporter_;
  const ptztools::Interrupts& interrupts_;
};

}  // namespace ptzhost

#endif
