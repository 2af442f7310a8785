// ptzhost's line mode and what it reports: the commands of the command line or the lines of
// standard input carried out one after another on the loop, each once the line has written the
// frames of the one before, and the start and frame reports.
#ifndef TOOLS_PTZHOST_HOST_H
#define TOOLS_PTZHOST_HOST_H

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/core.h"
#include "core/line.h"
#include "core/line_splitter.h"
#include "core/module_location.h"
#include "core/os.h"
#include "core/report.h"
#include "core/session.h"
#include "ptzhost/cli.h"

namespace ptzhost {

// The module, the line and the camera, once at start. `frameTime` is one frame's time on the
// line at the module's settings, `speed` the camera's speed word as the driver read it.
ptztools::Report startReport(const Options& options, const ptztools::ModuleLocation& module,
                             const std::string& description, const ptztools::LineSettings& settings,
                             std::chrono::nanoseconds frameTime, uint16_t speed);

// Prints each frame as the line wrote it, with its time since `start`. The first write failure
// goes to standard error, once: a line that went away fails every frame after it, and those are
// marked as not written ("written":false in JSON).
class FrameReporter {
 public:
  FrameReporter(ptztools::Reporter& reporter, const Options& options,
                ptztools::Clock::time_point start)
      : reporter_(reporter), options_(options), start_(start) {}

  void operator()(const ptztools::Written& written);

 private:
  ptztools::Reporter& reporter_;
  const Options& options_;
  ptztools::Clock::time_point start_;
  bool failureReported_ = false;
};

// Carries out commands on the camera: Control commands through the module, and the host's own
// (wait, help, quit). Keeps count of what failed, for the exit status.
class Host {
 public:
  Host(asio::io_context& io, ptztools::Camera& camera, ptztools::Line& line,
       ptztools::Reporter& reporter);

  // Runs `commands` in turn; `done` runs after the last one, a quit or an interrupt.
  void runCommands(std::vector<ptztools::Command> commands, std::function<void()> done);
  // Runs standard input line by line until it ends, a quit or an interrupt. A line that is too
  // long or does not parse is reported with its number and not run at all. At a terminal it
  // prompts.
  void runScript(std::function<void()> done);
  // A signal came: what runs ends at once (a wait too), and nothing more is started.
  void interrupt();

  // True when a line or a command failed.
  bool failed() const { return failed_; }

 private:
  void next();
  void run(const ptztools::Command& command);
  void readScript();
  void finish();
  void fail(const std::string& message);
  void warn(const std::string& message) const { reporter_.problem("warning: " + message); }

  asio::io_context& io_;
  ptztools::Camera& camera_;
  ptztools::Line& line_;
  ptztools::Reporter& reporter_;
  ptztools::Timer timer_;
  std::deque<ptztools::Command> commands_;
  std::string where_;  // "line 4: " while a script's line runs
  std::function<void()> done_;
  bool stopped_ = false;
  bool failed_ = false;
  bool speedRangeWarned_ = false;
  bool speedStoreReported_ = false;
  // The script.
  std::unique_ptr<ptztools::os::StandardInput> input_;
  ptztools::LineSplitter splitter_;
  std::deque<ptztools::LineSplitter::Line> lines_;
  bool inputEnded_ = false;
};

}  // namespace ptzhost

#endif
