/*
 * Turns what the parser found into a camera update or a count, and a report that carries both
 * named fields and text. A frame is applied before the camera's state is read, so its report shows
 * the camera as that frame left it. The counts build up over the run until summary() reports them
 * with the final position and the presets.
 */
#include "ptzsim/receiver.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

namespace ptzsim {

namespace {

using ptztools::Report;
using ptztools::StreamEvent;

// "12:04:31.250   1.234567  ": the wall clock, for a person comparing with other logs, and the
// time since start.
std::string stamp(double t) {
  // The wall clock is read when the text is made, while t was taken earlier by the caller, so the
  // two can differ slightly.
  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char text[64];
  // Microseconds are cut to milliseconds, not rounded: 999999 gives .999, where rounding would
  // give a fourth digit.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld %10.6f  ", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(now.tv_usec / 1000), t);
  return text;
}

}  // namespace

void Receiver::event(const StreamEvent& e, double t) {
  const std::string hex = ptztools::hexBytes(e.bytes.data(), e.bytes.size());
  switch (e.type) {
    case StreamEvent::Type::Frame: {
      const CameraModel::Outcome outcome = camera_.apply(e.frame, t);
      ++(outcome.accepted ? frames_ : ignored_);
      Report report(outcome.accepted ? "frame" : "ignored");
      report.fixed("t", t, 6).members(ptztools::jsonFields(e.frame));
      if (!outcome.note.empty()) report.string("note", outcome.note);
      // The JSON carries the state for an ignored frame too; the text then says only "ignored".
      report.json("camera", camera_.stateJson());
      // The camera's state on a line of its own, under the frame: the two fit a terminal.
      std::string text = stamp(t) + hex + "  " + ptztools::describeFrame(e.frame) + "\n" +
                         kStateIndent + (outcome.accepted ? camera_.stateText() : "ignored");
      if (!outcome.note.empty()) text += " (" + outcome.note + ")";
      reporter_.report(report.text(text));
      break;
    }
    case StreamEvent::Type::BadChecksum: {
      ++badChecksums_;
      char sum[8];
      std::snprintf(sum, sizeof sum, "%02X", e.expectedSum);
      reporter_.report(Report("bad-checksum")
                           .fixed("t", t, 6)
                           .string("hex", hex)
                           .string("expected", sum)
                           .text(stamp(t) + hex + "  bad checksum (bytes 1 to 5 add up to " + sum +
                                 "), dropped"));
      break;
    }
    case StreamEvent::Type::Stray:
      // Counts bytes, not runs: a run of 3 is one report but adds 3 to the summary.
      strayBytes_ += e.bytes.size();
      reporter_.report(Report("stray")
                           .fixed("t", t, 6)
                           .string("hex", hex)
                           .unsignedInteger("count", e.bytes.size())
                           .text(stamp(t) + hex + "  " + std::to_string(e.bytes.size()) +
                                 " stray byte" + (e.bytes.size() == 1 ? "" : "s") + ", skipped"));
      break;
  }
}

void Receiver::pseudoTerminal(const std::string& path) {
  reporter_.report(Report("pty").string("path", path).text(path));
}

void Receiver::summary(double t) {
  // A motion goes on after the last frame, so without this the summary would show an old position.
  // t must not lie before the last event's.
  camera_.advance(t);
  char counts[160];
  // The fixed text takes 66 characters and four 64-bit counts at most 20 digits each, 146 in all,
  // so 160 is enough. Longer wording must keep within that.
  std::snprintf(counts, sizeof counts,
                "summary: %zu frames, %zu for other cameras, %zu bad checksums, %zu stray bytes",
                frames_, ignored_, badChecksums_, strayBytes_);
  std::string text = std::string(counts) + "\ncamera: " + camera_.stateText();
  // The map's order lists presets by ascending number; with none stored, the text ends at the
  // camera line.
  for (const auto& [id, pose] : camera_.presets()) {
    text += "\npreset " + std::to_string(id) + ": " + poseText(pose);
  }
  reporter_.report(Report("summary")
                       .fixed("t", t, 6)
                       .unsignedInteger("frames", frames_)
                       .unsignedInteger("ignored", ignored_)
                       .unsignedInteger("bad_checksums", badChecksums_)
                       .unsignedInteger("stray_bytes", strayBytes_)
                       .json("camera", camera_.stateJson())
                       .json("presets", camera_.presetsJson())
                       .text(text));
}

}  // namespace ptzsim
