// What ptzhost reports, as ptztools::Report values that carry both the text and the JSON form.
#ifndef TOOLS_PTZHOST_HOST_REPORTS_H
#define TOOLS_PTZHOST_HOST_REPORTS_H

#include <chrono>
#include <string>

#include "common/line_settings.h"
#include "common/monotonic_clock.h"
#include "common/reporter.h"
#include "ptzhost/module_location.h"
#include "ptzhost/options.h"
#include "ptzhost/paced_transport.h"

namespace ptzhost {

// The module, the line and the camera, once at start. `frameTime` is one frame's time on the
// line at the module's settings.
ptztools::Report startReport(const Options& options, const ModuleLocation& module,
                             const std::string& description, const ptztools::LineSettings& settings,
                             std::chrono::nanoseconds frameTime);

// Prints each frame as the line takes it (the transport's observer), with its time since
// `start`. The first write failure goes to standard error, once: a line that went away fails
// every frame after it, and those are marked as not written ("written":false in JSON).
class FrameReporter {
 public:
  FrameReporter(ptztools::Reporter& reporter, const Options& options,
                ptztools::MonotonicClock::time_point start)
      : reporter_(reporter), options_(options), start_(start) {}

  void operator()(const SentFrame& sent);

 private:
  ptztools::Reporter& reporter_;
  const Options& options_;
  ptztools::MonotonicClock::time_point start_;
  bool failureReported_ = false;
};

}  // namespace ptzhost

#endif
