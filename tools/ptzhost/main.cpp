// ptzhost: drives one camera through the driver module over a serial line (or a dry run).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/line.h"
#include "core/module_location.h"
#include "core/os.h"
#include "core/report.h"
#include "core/session.h"
#include "ptzhost/cli.h"
#include "ptzhost/host.h"
#include "ptzhost/keyboard.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The shutdown after a signal: the module's tour stop (it waits about a second for its tour
// thread), a stop frame and the line's idle time, a few frame times in all. A second signal
// within this bound lets it finish; past it the exit is forced, with the last resort.
constexpr std::chrono::milliseconds kShutdownBound(2000);
// How long a forced exit waits for the line to take its stop frame.
constexpr std::chrono::milliseconds kLastStopWait(300);

int usageError(const std::string& message) {
  std::fprintf(stderr, "ptzhost: %s\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ptztools;
  // Before anything opens a file or starts a thread.
  os::prepareProcess();

  const Parsed<ptzhost::Options> parsed = ptzhost::parseOptions(argc, argv);
  if (!parsed.ok()) return usageError(parsed.error);
  const ptzhost::Options& options = parsed.value;
  if (options.help) {
    std::fputs(ptzhost::helpText().c_str(), stdout);
    return 0;
  }
  if (options.version) return reportVersion("ptzhost", options.module);
  // All of it is checked before anything is loaded, opened or sent.
  const Parsed<std::vector<Command>> commands = parseCommands(options.commands);
  if (!commands.ok()) return usageError(commands.error);
  const Parsed<bool> keys = ptzhost::chooseKeyboard(options.keyboard, !options.commands.empty(),
                                                    options.json, os::keyboardTerminal());
  if (!keys.ok()) return usageError(keys.error);

  const std::unique_ptr<Reporter> reporter = makeReporter("ptzhost", options.json);
  // First: every later thread inherits the blocked signals.
  const std::unique_ptr<Loop> loop = std::make_unique<Loop>(kShutdownBound);
  if (!loop->error().empty()) {
    reporter->problem(loop->error());
    return kExitFailure;
  }
  const auto start = Clock::now();

  const Parsed<ModuleLocation> location = locateModule(options.module, "ptzhost");
  if (!location.ok()) {
    reporter->problem(location.error);
    return kExitFailure;
  }
  Module module(location.value.path);
  if (!module.ok()) {
    reporter->problem(module.error());
    return kExitFailure;
  }
  const std::string description = module.description();
  const LineSettings settings = lineSettings(module.commParam());

  std::unique_ptr<ptzhost::KeyboardMode> keyboard;
  if (keys.value) keyboard = std::make_unique<ptzhost::KeyboardMode>(loop->io(), options);
  ptzhost::FrameReporter frames(*reporter, options, start);
  Session* sessionSeen = nullptr;
  const Line::Observer observer = [&](const Written& written) {
    if (sessionSeen != nullptr) sessionSeen->written(written);
    if (keyboard) {
      keyboard->frameWritten(written);
    } else {
      frames(written);
    }
  };
  FifoSource fifo;
  std::unique_ptr<Line> line =
      options.dryRun ? std::make_unique<Line>(loop->io(), fifo, observer)
                     : std::make_unique<Line>(loop->io(), options.device, settings, fifo, observer);
  if (!line->ok()) {
    reporter->problem(line->error());
    return kExitFailure;
  }
  Session session(loop->io(), module);
  sessionSeen = &session;
  std::string problem;
  Camera* camera = session.add(
      options.camera, options.port, options.address,
      [&fifo, &line](const OutFrame& frame) {
        fifo.push(frame);
        line->wake();
      },
      problem);
  if (camera == nullptr) {
    reporter->problem(problem);
    return kExitFailure;
  }
  // The driver has read the stored speed, as on the device; what a dry run stores goes aside.
  if (options.dryRun) {
    const std::string aside = camera->storeAside();
    if (!aside.empty()) {
      reporter->problem("dry run: " + aside);
      return kExitFailure;
    }
  }
  reporter->report(ptzhost::startReport(options, location.value, description, settings,
                                        line->frameTime(), camera->speed()));
  // Should the exit be forced, the camera still gets its stop, written last, and the device and
  // the keyboard mode's terminal their settings.
  loop->setLastResort([camera, &line] {
    if (camera->stopOwed()) line->writeLast(camera->plainStop(), kLastStopWait);
    line->restore();
    os::RawTerminal::restoreNow();
  });

  ptzhost::Host host(loop->io(), *camera, *line, *reporter);
  // The end of every way: the camera left where the user sent it, the line written and idle.
  auto shutdown = [&] {
    session.shutdown();
    line->whenIdle([&] { line->settle([&] { loop->stop(); }); });
  };
  // Suspended (Ctrl-Z, SIGTSTP, or a background read of the terminal): the camera gets its stop
  // first and the terminal its settings; after SIGCONT the keys or the script go on.
  loop->onSuspend([&](const Loop::Suspend& suspend) {
    camera->stopNow();
    line->whenIdle([suspend] {
      os::RawTerminal::restoreNow();
      suspend();
      os::RawTerminal::reapply();
    });
  });
  loop->onInterrupt([&](int) {
    host.interrupt();
    if (keyboard) keyboard->interrupt();
  });
  if (keyboard) {
    keyboard->run(*camera, *line, shutdown);
  } else if (options.commands.empty()) {
    host.runScript(shutdown);
  } else {
    host.runCommands(commands.value, shutdown);
  }
  loop->run();
  loop->setLastResort(nullptr);

  const bool screenFailed = keyboard && !keyboard->end();
  if (host.failed() || line->failed() || screenFailed) return kExitFailure;
  const int sig = loop->signal();
  return sig != 0 ? 128 + sig : 0;
}
