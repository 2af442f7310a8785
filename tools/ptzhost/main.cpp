// ptzhost: drives one camera through the driver module over a serial line (or a dry run).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/interrupts.h"
#include "common/monotonic_clock.h"
#include "common/reporter.h"
#include "pelcod_wire.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/command_runner.h"
#include "ptzhost/help_text.h"
#include "ptzhost/host_platform.h"
#include "ptzhost/host_reports.h"
#include "ptzhost/keyboard/keyboard_mode.h"
#include "ptzhost/keyboard/terminal.h"
#include "ptzhost/module_loader.h"
#include "ptzhost/module_location.h"
#include "ptzhost/options.h"
#include "ptzhost/paced_transport.h"
#include "ptzhost/script_input.h"
#include "ptzhost/serial_line.h"
#include "ptzhost/session.h"
#include "ptzhost/version.h"

namespace {

using ptzhost::Command;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The shutdown after a signal: the module's tour stop (it waits about a second for its tour
// thread), a stop frame and the line's idle time, a few frame times in all. A second signal
// within this bound lets it finish.
constexpr std::chrono::milliseconds kShutdownBound(2000);
// How long a forced exit waits for the line to be free for its stop frame.
constexpr std::chrono::milliseconds kLastStopWait(300);

}  // namespace

int main(int argc, char** argv) {
  ptzhost::Options options;
  std::vector<Command> commands;
  bool keys = false;
  try {
    options = ptzhost::parseOptions(argc, argv);
    if (options.help) {
      std::fputs(ptzhost::usageText(), stdout);
      std::fputs(ptzhost::commandHelpText().c_str(), stdout);
      std::fputs(("\n" + ptzhost::keyboardHelpText()).c_str(), stdout);
      return 0;
    }
    if (options.version) return ptzhost::reportVersion(options.module);
    // All of it is checked before anything is loaded, opened or sent.
    commands = ptzhost::parseCommands(options.commands);
    keys = ptzhost::chooseKeyboard(options.keyboard, !options.commands.empty(), options.json,
                                   ptzhost::standardInputIsTerminal());
  } catch (const ptztools::ParseError& e) {
    std::fprintf(stderr, "ptzhost: %s\n", e.what());
    return kExitUsage;
  }

  ptzhost::prepareProcess();
  const std::unique_ptr<ptztools::Reporter> reporter =
      ptztools::makeReporter("ptzhost", options.json);
  try {
    // First: every later thread inherits the blocked signals.
    ptztools::Interrupts interrupts(kShutdownBound);
    const auto start = ptztools::MonotonicClock::now();

    const ptzhost::ModuleLocation location = ptzhost::locateModule(options.module);
    ptzhost::Module module(location.path);
    char description[128] = {0};
    module.getDrvInfo(description, nullptr, nullptr);
    CommParam commParam;
    module.getCommParamEx(&commParam);
    const ptztools::LineSettings settings = ptzhost::lineSettings(commParam);

    std::unique_ptr<ptzhost::Line> line;
    if (options.dryRun) {
      line = std::make_unique<ptzhost::NullLine>();
    } else {
      line = ptzhost::openSerialLine(options.device, settings);
    }
    const std::chrono::nanoseconds frameTime = ptztools::wireTime(settings, PELCOD_FRAME_LENGTH);
    // A dry run has no line to protect, so it is not paced; frames are still one at a time.
    const std::chrono::nanoseconds gap = options.dryRun ? std::chrono::nanoseconds(0) : frameTime;
    reporter->report(ptzhost::startReport(options, location, description, settings, frameTime));

    ptzhost::FrameReporter frames(*reporter, options, start);
    std::unique_ptr<ptzhost::KeyboardMode> keyboard;
    if (keys) keyboard = std::make_unique<ptzhost::KeyboardMode>(options);
    ptzhost::PacedTransport transport(
        *line, gap,
        keyboard ? keyboard->observer() : ptzhost::PacedTransport::Observer(std::ref(frames)));
    ptzhost::Session session(module, transport, options.camera, options.port, options.address);
    // Should a signal force the exit, the camera still gets its stop, and the device and the
    // keyboard mode's terminal their settings.
    ptztools::Interrupts::LastResort lastResort(interrupts, [&session, &line] {
      session.emergencyStop(kLastStopWait);
      line->restore();
      ptzhost::RawTerminal::restoreNow();
    });
    ptzhost::CommandRunner runner(session, *reporter, interrupts);

    bool screenFailed = false;
    if (keyboard) {
      screenFailed = !keyboard->run(session, interrupts);
    } else if (options.commands.empty()) {
      ptzhost::runStandardInput(runner, interrupts);
    } else {
      for (const Command& command : commands) {
        if (runner.run(command) == ptzhost::CommandRunner::Next::Stop) break;
      }
    }
    session.shutdown();
    transport.settle();
    if (runner.failed() || transport.failed() || screenFailed) return kExitFailure;
    const int sig = interrupts.signal();
    return sig != 0 ? 128 + sig : 0;
  } catch (const std::exception& e) {
    reporter->problem(e.what());
    return kExitFailure;
  }
}
