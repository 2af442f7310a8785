/*
 * Carries out commands one at a time on an asio loop and builds the start and frame reports.
 * next() is the hub: it takes the oldest parsed command, else the next script line, else reads
 * more input; run() then has next() called again at once, after a timer or when the line is idle.
 * finish() ends the run and posts the caller's done callback. Pending callbacks hold a bare this
 * pointer, so the Host must outlive them.
 */
#include "ptzhost/host.h"

#include <cstdio>

#include "core/frames.h"

namespace ptzhost {

using ptztools::Command;

ptztools::Report startReport(const Options& o, const ptztools::ModuleLocation& module,
                             const std::string& description, const ptztools::LineSettings& settings,
                             std::chrono::nanoseconds frameTime, uint16_t speed) {
  const std::string settingsText = ptztools::settingsText(settings);
  // Nanoseconds to milliseconds: 29,166,667 ns gives 29.2 in the text line and 29.167 in the
  // frame_gap_ms field.
  const double gapMs = frameTime.count() / 1e6;
  char text[512];
  if (o.dryRun) {
    std::snprintf(text, sizeof text, "line: dry run, nothing is written (%s)",
                  settingsText.c_str());
  } else {
    std::snprintf(text, sizeof text, "line: %s, %s, frames at least %.1f ms apart",
                  o.device.c_str(), settingsText.c_str(), gapMs);
  }
  ptztools::Report report("start");
  report.string("module", module.path)
      .string("module_source", module.name())
      .string("description", description);
  if (o.dryRun) {
    report.null("device");
  } else {
    report.string("device", o.device);
  }
  // The speed word holds pan in its low byte and tilt in its high byte: 0x2010 reports pan 16 and
  // tilt 32.
  report.string("settings", settingsText)
      .fixed("frame_gap_ms", gapMs, 3)
      .unsignedInteger("camera", o.camera)
      .unsignedInteger("port", o.port)
      .unsignedInteger("address", o.address)
      .unsignedInteger("pan_speed", speed & 0xFF)
      .unsignedInteger("tilt_speed", speed >> 8)
      .text("module: " + ptztools::moduleSummary(description, module) + "\n" + text +
            "\ncamera: id " + std::to_string(o.camera) + ", port " + std::to_string(o.port) +
            ", address " + std::to_string(o.address) + ", speed " + ptztools::speedWordText(speed));
  return report;
}

void FrameReporter::operator()(const ptztools::Written& written) {
  const bool failed = !written.error.empty();
  if (failed && !failureReported_) {
    failureReported_ = true;
    reporter_.problem(written.error);
  }
  // Quiet drops the frame reports only; the first write failure has already been reported above.
  if (options_.quiet) return;
  const ptztools::FrameBytes& bytes = written.frame.bytes;
  const ptztools::DecodedFrame frame = ptztools::decodeFrame(bytes);
  const double t = std::chrono::duration<double>(written.at - start_).count();
  // A dry run reports written as false without an error, so its text carries no "(not written)"
  // mark.
  reporter_.report(ptztools::Report("frame")
                       .fixed("t", t, 6)
                       .members(ptztools::jsonFields(frame))
                       .boolean("written", !options_.dryRun && !failed)
                       .text(ptztools::hexBytes(bytes.data(), bytes.size()) + "  " +
                             ptztools::describeFrame(frame) + (failed ? "  (not written)" : "")));
}

Host::Host(asio::io_context& io, ptztools::Camera& camera, ptztools::Line& line,
           ptztools::Reporter& reporter)
    : io_(io), camera_(camera), line_(line), reporter_(reporter), timer_(io) {}

void Host::fail(const std::string& message) {
  failed_ = true;
  reporter_.problem(message);
}

// Returns before any command runs; the first one starts from the loop. stopped_ is never cleared,
// so a Host serves one run: after that, next() returns at once and a new done would not be called.
void Host::runCommands(std::vector<Command> commands, std::function<void()> done) {
  commands_.assign(commands.begin(), commands.end());
  done_ = std::move(done);
  asio::post(io_, [this] { next(); });
}

// The cancelled wait completes with an error and so does not call next(); a callback that was
// already queued does, and finds stopped_ set.
void Host::interrupt() {
  if (stopped_) return;
  timer_.cancel();
  if (input_) input_->cancel();
  finish();
}

void Host::finish() {
  if (stopped_) return;
  stopped_ = true;
  commands_.clear();
  lines_.clear();
  // Posted rather than called, so done runs after the present call chain has unwound; stopped_
  // lets this happen once.
  if (done_) asio::post(io_, std::move(done_));
}

void Host::next() {
  if (stopped_) return;
  if (!commands_.empty()) {
    // Taken out by value, since pop_front() destroys the element and finish() may clear the queue
    // while run() still uses it.
    const Command command = std::move(commands_.front());
    commands_.pop_front();
    run(command);
    return;
  }
  if (!input_) {
    finish();
    return;
  }
  // The script's next line, else more of standard input.
  while (!lines_.empty()) {
    const ptztools::LineSplitter::Line line = std::move(lines_.front());
    lines_.pop_front();
    where_ = "line " + std::to_string(line.number) + ": ";
    if (line.tooLong) {
      fail(where_ + "longer than " + std::to_string(ptztools::LineSplitter::kLongestLine) +
           " bytes, not run: " + ptztools::quoted(line.text) + "...");
      continue;
    }
    const ptztools::Parsed<std::vector<Command>> parsed = ptztools::parseCommandLine(line.text);
    if (!parsed.ok()) {
      fail(where_ + parsed.error);
      continue;
    }
    if (parsed.value.empty()) continue;
    commands_.assign(parsed.value.begin(), parsed.value.end());
    next();
    return;
  }
  if (inputEnded_) {
    finish();
    return;
  }
  readScript();
}

void Host::run(const Command& command) {
  switch (command.type) {
    case Command::Type::Quit:
      finish();
      return;
    case Command::Type::Help:
      reporter_.report(helpReport());
      next();
      return;
    case Command::Type::Wait:
      timer_.expires_after(std::chrono::duration_cast<ptztools::Clock::duration>(
          std::chrono::duration<double>(command.seconds)));
      timer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) next();
      });
      return;
    case Command::Type::Control:
      break;
  }
  if (!speedRangeWarned_ && ptztools::leavesSpeedRange(command)) {
    speedRangeWarned_ = true;
    warn(
        "speeds above 100 leave the Pelco-D speed range (they reach 0x40..0x9F on the wire, "
        "which cameras read in their own ways)");
  }
  const std::string problem = camera_.execute(command);
  if (!problem.empty()) fail(where_ + problem);
  // Checked after each speed change until a check finds a problem. Only a problem with
  // check.failed set counts towards failed(); another is just a warning.
  if (command.code == PTZ_SET_SPEED && !speedStoreReported_) {
    const ptztools::SpeedStoreCheck check = ptztools::checkSpeedStore(camera_);
    if (!check.problem.empty()) {
      // Once: each change after a failed one would most likely fail the same way.
      speedStoreReported_ = true;
      if (check.failed) {
        fail(where_ + check.problem);
      } else {
        warn(check.problem);
      }
    }
  }
  // The next command once the line has written this one's frames, as a person at the camera
  // would see them happen.
  line_.whenIdle([this] { next(); });
}

void Host::runScript(std::function<void()> done) {
  done_ = std::move(done);
  // Its presence tells next() to look for script lines once commands_ is empty; runCommands()
  // leaves it null.
  input_ = std::make_unique<ptztools::os::StandardInput>(io_);
  if (input_->terminal()) {
#ifdef _WIN32
    std::printf("type help for the commands, quit or Ctrl-Z and Enter to end\n");
#else
    std::printf("type help for the commands, quit or Ctrl-D to end\n");
#endif
  }
  asio::post(io_, [this] { next(); });
}

void Host::readScript() {
  if (input_->terminal()) {
    std::printf("ptz> ");
    // The prompt has no newline, so a line-buffered stdout would hold it back without the flush.
    std::fflush(stdout);
  }
  input_->read([this](const char* data, std::size_t size) {
    const ptztools::LineSplitter::Sink keep = [this](const ptztools::LineSplitter::Line& line) {
      lines_.push_back(line);
      return true;
    };
    if (size == 0) {
      if (input_->terminal()) std::printf("\n");
      // Set before next() runs, so that it works through the remaining lines and then finishes
      // instead of reading again.
      inputEnded_ = true;
      splitter_.finish(keep);
    } else {
      splitter_.feed(data, size, keep);
    }
    // When the bytes completed no line, next() comes straight back to readScript() for more.
    next();
  });
}

}  // namespace ptzhost
