// The one shape of every tool's main: ready the process, read the command line, answer what
// needs no run (--help, --version), make the loop, build the run on it, run the loop, and exit
// with the run's status. Every failure on the way is one line on standard error, "<tool>:
// <why>": a bad command line with status 2, a loop that cannot take the signals (the tool
// could not end safely) with status 1, a build that fails with the status it names.
//
//   int main(int argc, char** argv) { return ptztools::runTool(kTool, argc, argv); }
#ifndef TOOLS_CORE_PROGRAM_H
#define TOOLS_CORE_PROGRAM_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/arguments.h"
#include "core/core.h"

namespace ptztools {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A tool's run, built on the loop: it has started what the loop carries out, and it is torn
// down after the loop has ended, before the loop is.
class Run {
 public:
  virtual ~Run() = default;
  // Once the loop has ended: the exit status. Lets go of the loop's last resort first.
  virtual int status() = 0;
};

// What a build gives: the run, or the status to exit with and why (nothing more is said when
// `why` is empty: the build has said it).
struct Built {
  std::unique_ptr<Run> run;
  int status = kExitFailure;
  std::string why;

  static Built failure(int status, std::string why) { return {nullptr, status, std::move(why)}; }
};

template <typename Options>
struct Tool {
  const char* name;  // "ptzhost": the start of every line on standard error
  // How long the orderly end after a signal may take before the exit is forced (see Loop).
  std::chrono::milliseconds shutdownBound;
  Parsed<Options> (*parse)(int argc, char** argv);
  // What needs no loop: its exit status when it answered, nothing when the tool is to run.
  std::optional<int> (*answer)(const Options& options);
  Built (*build)(Loop& loop, const Options& options);
};

// After an answer printed on standard output: 0 once it is out, else 1 with a line on standard
// error (a full disk, a closed pipe), so that a script never takes a lost answer for one.
int answered(const char* tool);

// `program --version`: the project's version, then the module a run would load (chosen the
// same way) with the module's own description. Returns the exit status: 1 when no module loads
// or the lines cannot be written.
int reportVersion(const std::string& program, const std::string& requestedModule);

// The shape, without the options' type.
int runShape(const char* name, std::chrono::milliseconds shutdownBound,
             const std::function<std::string()>& parse,
             const std::function<std::optional<int>()>& answer,
             const std::function<Built(Loop& loop)>& build);

template <typename Options>
int runTool(const Tool<Options>& tool, int argc, char** argv) {
  Parsed<Options> parsed;
  return runShape(
      tool.name, tool.shutdownBound,
      [&] {
        parsed = tool.parse(argc, argv);
        return parsed.error;
      },
      [&] { return tool.answer(parsed.value); },
      [&](Loop& loop) { return tool.build(loop, parsed.value); });
}

}  // namespace ptztools

#endif
