/*
 * Carries a tool from its command line to its exit status, and prints the version answer. runShape
 * calls parse, answer and build in that order and returns at the first that settles the outcome,
 * so the loop runs only when build yields a run. An answer printed on standard output ends in
 * answered, which turns lost output into a failure status.
 */
#include "core/program.h"

#include <cstdio>

#include "core/module_location.h"
#include "core/os.h"
#include "core/report.h"
#include "core/session.h"

namespace ptztools {

int answered(const char* tool) {
  // The flush shows a write that fails now, ferror one that failed earlier. A descriptor 1 closed
  // at start was pointed at /dev/null, where writes succeed, so that case has to be asked for
  // separately.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && !os::standardOutputClosed())
    return kExitOk;
  reportProblem(tool, "standard output cannot be written");
  return kExitFailure;
}

int reportVersion(const std::string& program, const std::string& requestedModule) {
  printVersion(program.c_str());
  // The version line goes out before the module is looked for, so it is not held back behind an
  // error about the module.
  std::fflush(stdout);
  const Parsed<ModuleLocation> location = locateModule(requestedModule, program);
  if (!location.ok()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), location.error.c_str());
    return 1;
  }
  Module module(location.value.path);
  if (!module.ok()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), module.error().c_str());
    return 1;
  }
  std::printf("module: %s\n", moduleSummary(module.description(), location.value).c_str());
  return answered(program.c_str());
}

int runShape(const char* name, std::chrono::milliseconds shutdownBound,
             const std::function<std::string()>& parse,
             const std::function<std::optional<int>()>& answer,
             const std::function<Built(Loop& loop)>& build) {
  // Before anything opens a file or starts a thread.
  os::prepareProcess();
  const std::string usage = parse();
  if (!usage.empty()) {
    reportProblem(name, usage);
    return kExitUsage;
  }
  if (const std::optional<int> answered = answer()) return *answered;
  // First: every later thread (the module's tours, the OS layer's) inherits the blocked signals.
  Loop loop(shutdownBound);
  if (!loop.error().empty()) {
    reportProblem(name, loop.error());
    return kExitFailure;
  }
  // Declared after `loop` and so destroyed before it: the run can still reach the loop while it is
  // torn down.
  Built built = build(loop);
  if (!built.run) {
    if (!built.why.empty()) reportProblem(name, built.why);
    return built.status;
  }
  loop.run();
  return built.run->status();
}

}  // namespace ptztools
