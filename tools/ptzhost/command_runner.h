// Carries out the host's commands on a session: Control commands through the module, and the
// host's own (wait, help, quit). Keeps count of what failed, for the exit status.
#ifndef TOOLS_PTZHOST_COMMAND_RUNNER_H
#define TOOLS_PTZHOST_COMMAND_RUNNER_H

#include <string>

#include "common/interrupts.h"
#include "common/reporter.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/line_splitter.h"
#include "ptzhost/session.h"

namespace ptzhost {

class CommandRunner {
 public:
  CommandRunner(Session& session, ptztools::Reporter& reporter,
                const ptztools::Interrupts& interrupts)
      : session_(session), reporter_(reporter), interrupts_(interrupts) {}

  enum class Next { Continue, Stop };

  // Runs one command and says whether the host goes on: Stop after quit or once a signal came.
  // What the module refused is reported, prefixed with `where` ("line 4: "), and the host goes
  // on.
  Next run(const Command& command, const std::string& where = "");

  // Runs one line of a script: a line that is too long or does not parse is reported with its
  // number and not run at all; the next line is the caller's.
  Next runLine(const LineSplitter::Line& line);

  // True when a line or a command failed.
  bool failed() const { return failed_; }

 private:
  void fail(const std::string& message);
  void warn(const std::string& message) const { reporter_.problem("warning: " + message); }

  Session& session_;
  ptztools::Reporter& reporter_;
  const ptztools::Interrupts& interrupts_;
  bool failed_ = false;
  bool speedRangeWarned_ = false;
  bool settingsChecked_ = false;
};

}  // namespace ptzhost

#endif
