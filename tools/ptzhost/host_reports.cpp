/*
 * Turns the host's start-up facts and the frames sent into reports that hold a text line and JSON
 * members side by side. The start report is built once from the options and the module's line
 * settings. Afterwards the frame reporter is called for what was sent, decodes it and reports it,
 * remembering only whether a write error has already been shown.
 */
#include "ptzhost/host_reports.h"

#include <algorithm>
#include <cstdio>

#include "common/frame_decoder.h"
#include "common/frame_format.h"
#include "pelcod_wire.h"

namespace ptzhost {

ptztools::Report startReport(const Options& o, const ModuleLocation& module,
                             const std::string& description, const ptztools::LineSettings& settings,
                             std::chrono::nanoseconds frameTime) {
  const std::string settingsText = ptztools::settingsText(settings);
  const double gapMs = frameTime.count() / 1e6;
  char text[512];
  std::string lineText;
  if (o.dryRun) {
    std::snprintf(text, sizeof text, "line: dry run, nothing is written (%s)",
                  settingsText.c_str());
  } else {
    // Cuts an overlong device path to the buffer; the JSON member further down has the full one.
    std::snprintf(text, sizeof text, "line: %s, %s, frames at least %.1f ms apart",
                  o.device.c_str(), settingsText.c_str(), gapMs);
  }
  lineText = text;
  ptztools::Report report("start");
  report.string("module", module.path)
      .string("module_source", module.name())
      .string("description", description);
  // In a dry run the member stays present as null, so readers of the JSON find the same keys
  // either way.
  if (o.dryRun) {
    report.null("device");
  } else {
    report.string("device", o.device);
  }
  report.string("settings", settingsText)
      .fixed("frame_gap_ms", gapMs, 3)
      .unsignedInteger("camera", o.camera)
      .unsignedInteger("port", o.port)
      .unsignedInteger("address", o.address)
      .text("module: " + moduleSummary(description.c_str(), module) + "\n" + lineText +
            "\ncamera: id " + std::to_string(o.camera) + ", port " + std::to_string(o.port) +
            ", address " + std::to_string(o.address));
  return report;
}

void FrameReporter::operator()(const SentFrame& sent) {
  const bool failed = !sent.error.empty();
  if (failed && !failureReported_) {
    failureReported_ = true;
    reporter_.problem(sent.error);
  }
  // The copy below writes as many bytes as were sent into a fixed-size frame, so any other length
  // must be turned away first. The error is reported before this, so a failed write is shown even
  // when quiet or of odd length.
  if (options_.quiet || sent.bytes.size() != PELCOD_FRAME_LENGTH) return;
  ptztools::FrameBytes bytes;
  std::copy(sent.bytes.begin(), sent.bytes.end(), bytes.begin());
  const ptztools::DecodedFrame frame = ptztools::decodeFrame(bytes);
  const double t = std::chrono::duration<double>(sent.at - start_).count();
  reporter_.report(ptztools::Report("frame")
                       .fixed("t", t, 6)
                       .members(ptztools::jsonFields(frame))
                       .boolean("written", !options_.dryRun && !failed)
                       .text(ptztools::hexBytes(bytes.data(), bytes.size()) + "  " +
                             ptztools::describeFrame(frame) + (failed ? "  (not written)" : "")));
}

}  // namespace ptzhost
