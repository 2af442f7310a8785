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
#include "core/program.h"
#include "core/report.h"
#include "core/session.h"
#include "ptzhost/cli.h"
#include "ptzhost/host.h"
#include "ptzhost/keyboard.h"

namespace {

using namespace ptztools;

// The shutdown after a signal: the module's tour stop (it waits about a second for its tour
// thread), a stop frame and the line's idle time, a few frame times in all. A second signal
// within this bound lets it finish; past it the exit is forced, with the last resort.
constexpr std::chrono::milliseconds kShutdownBound(2000);
// How long a forced exit waits for the line to take its stop frame.
constexpr std::chrono::milliseconds kLastStopWait(300);

std::optional<int> answer(const ptzhost::Options& options) {
  if (options.help) {
    std::fputs(ptzhost::helpText().c_str(), stdout);
    return answered("ptzhost");
  }
  if (options.version) return reportVersion("ptzhost", options.module);
  return std::nullopt;
}

// The module, the line, the camera, and the keys or the commands that drive it.
class HostRun : public Run {
 public:
  HostRun(Loop& loop, const ptzhost::Options& options)
      : loop_(loop), options_(options), reporter_(makeReporter("ptzhost", options.json)) {}

  // Empty when the camera is ready and the run started; else the status, having said why.
  std::optional<int> start(std::vector<Command> commands, bool keys);
  int status() override;

 private:
  std::optional<int> failure(const std::string& why) {
    reporter_->problem(why);
    return kExitFailure;
  }

  Loop& loop_;
  const ptzhost::Options& options_;
  const std::unique_ptr<Reporter> reporter_;
  std::unique_ptr<Module> module_;
  std::unique_ptr<ptzhost::KeyboardMode> keyboard_;
  std::unique_ptr<ptzhost::FrameReporter> frames_;
  FifoSource fifo_;
  std::unique_ptr<Line> line_;
  std::unique_ptr<Session> session_;
  Camera* camera_ = nullptr;
  std::unique_ptr<ptzhost::Host> host_;
};

std::optional<int> HostRun::start(std::vector<Command> commands, bool keys) {
  const auto start = Clock::now();
  const Parsed<ModuleLocation> location = locateModule(options_.module, "ptzhost");
  if (!location.ok()) return failure(location.error);
  module_ = std::make_unique<Module>(location.value.path);
  if (!module_->ok()) return failure(module_->error());
  const std::string description = module_->description();
  const LineSettings settings = lineSettings(module_->commParam());

  if (keys) keyboard_ = std::make_unique<ptzhost::KeyboardMode>(loop_.io(), options_);
  frames_ = std::make_unique<ptzhost::FrameReporter>(*reporter_, options_, start);
  // Each frame the line wrote: the camera counts it, and the screen or the report shows it.
  const Line::Observer observer = [this](const Written& written) {
    if (session_) session_->written(written);
    if (keyboard_) {
      keyboard_->frameWritten(written);
    } else {
      (*frames_)(written);
    }
  };
  line_ = options_.dryRun
              ? std::make_unique<Line>(loop_.io(), fifo_, observer)
              : std::make_unique<Line>(loop_.io(), options_.device, settings, fifo_, observer);
  if (!line_->ok()) return failure(line_->error());
  session_ = std::make_unique<Session>(loop_.io(), *module_);
  std::string problem;
  camera_ = session_->add(
      options_.camera, options_.port, options_.address,
      [this](const OutFrame& frame) {
        fifo_.push(frame);
        line_->wake();
      },
      problem);
  if (camera_ == nullptr) return failure(problem);
  // The driver has read the stored speed, as on the device; what a dry run stores goes aside.
  if (options_.dryRun) {
    const std::string aside = camera_->storeAside();
    if (!aside.empty()) return failure("dry run: " + aside);
  }
  reporter_->report(ptzhost::startReport(options_, location.value, description, settings,
                                         line_->frameTime(), camera_->speed()));
  // Should the exit be forced, the camera still gets its stop, written last, and the device and
  // the keyboard mode's terminal their settings.
  loop_.setLastResort([this] {
    if (camera_->stopOwed()) line_->writeLast(camera_->plainStop(), kLastStopWait);
    line_->restore();
    os::RawTerminal::restoreNow();
  });

  host_ = std::make_unique<ptzhost::Host>(loop_.io(), *camera_, *line_, *reporter_);
  // The end of every way: the camera left where the user sent it, the line written and idle.
  auto shutdown = [this] {
    session_->shutdown();
    line_->whenIdle([this] { line_->settle([this] { loop_.stop(); }); });
  };
  // Suspended (Ctrl-Z, SIGTSTP, or a background read of the terminal): the camera gets its stop
  // first and the terminal its settings; after SIGCONT the keys or the script go on.
  loop_.onSuspend([this](const Loop::Suspend& suspend) {
    camera_->stopNow();
    line_->whenIdle([suspend] {
      os::RawTerminal::restoreNow();
      suspend();
      os::RawTerminal::reapply();
    });
  });
  loop_.onInterrupt([this](int) {
    host_->interrupt();
    if (keyboard_) keyboard_->interrupt();
  });
  if (keyboard_) {
    keyboard_->run(*camera_, *line_, shutdown);
  } else if (options_.commands.empty()) {
    host_->runScript(shutdown);
  } else {
    host_->runCommands(std::move(commands), shutdown);
  }
  return std::nullopt;
}

int HostRun::status() {
  loop_.setLastResort(nullptr);
  const bool screenFailed = keyboard_ && !keyboard_->end();
  if (host_->failed() || line_->failed() || screenFailed) return kExitFailure;
  const int sig = loop_.signal();
  return sig != 0 ? 128 + sig : kExitOk;
}

Built build(Loop& loop, const ptzhost::Options& options) {
  // All of it is checked before anything is loaded, opened or sent.
  const Parsed<std::vector<Command>> commands = parseCommands(options.commands);
  if (!commands.ok()) return Built::failure(kExitUsage, commands.error);
  const Parsed<bool> keys = ptzhost::chooseKeyboard(options.keyboard, !options.commands.empty(),
                                                    options.json, os::keyboardTerminal());
  if (!keys.ok()) return Built::failure(kExitUsage, keys.error);
  auto run = std::make_unique<HostRun>(loop, options);
  if (const std::optional<int> failed = run->start(commands.value, keys.value))
    return Built::failure(*failed, "");
  return {std::move(run), kExitOk, ""};
}

Parsed<ptzhost::Options> parse(int argc, char** argv) { return ptzhost::parseOptions(argc, argv); }

constexpr Tool<ptzhost::Options> kTool = {"ptzhost", kShutdownBound, parse, answer, build};

}  // namespace

int main(int argc, char** argv) { return runTool(kTool, argc, argv); }
