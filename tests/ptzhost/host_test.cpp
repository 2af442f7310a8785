/*
 * Hands a FrameReporter three hand-made write results, one good and two failed with the same
 * error, and checks what reaches the reporter and standard error. A reporter that records instead
 * of printing keeps the text and the JSON form of each frame; both are pushed in one call, so an
 * index means the same frame in either list.
 */
#include "ptzhost/host.h"

#include <gtest/gtest.h>

#include <vector>

namespace ptzhost {
namespace {

// Keeps both forms of every report.
class RecordingReporter : public ptztools::Reporter {
 public:
  RecordingReporter() : Reporter("ptzhost") {}
  void report(const ptztools::Report& r) override {
    texts.push_back(r.textForm());
    jsons.push_back(r.jsonForm());
  }
  std::vector<std::string> texts, jsons;
};

ptztools::Written sent(std::vector<uint8_t> bytes, const std::string& error) {
  ptztools::Written f;
  // std::copy does not check the room in the frame, so callers must pass no more bytes than it
  // holds; an empty error stands for a successful write.
  std::copy(bytes.begin(), bytes.end(), f.frame.bytes.begin());
  f.at = ptztools::Clock::now();
  f.error = error;
  return f;
}

TEST(FrameReporter, ALineThatFailedIsReportedOnceAndEveryFrameAfterIsMarked) {
  RecordingReporter reporter;
  Options options;
  options.device = "/dev/x";
  FrameReporter frames(reporter, options, ptztools::Clock::now());
  testing::internal::CaptureStderr();
  frames(sent({0xFF, 1, 0, 4, 0x31, 0x31, 0x67}, ""));
  frames(sent({0xFF, 1, 0, 2, 0x31, 0x31, 0x65}, "write to /dev/x failed: Input/output error"));
  frames(sent({0xFF, 1, 0, 0, 0, 0, 1}, "write to /dev/x failed: Input/output error"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ptzhost: write to /dev/x failed: Input/output error\n");
  EXPECT_EQ(reporter.texts, (std::vector<std::string>{
                                "FF 01 00 04 31 31 67  address 1: pan left 49",
                                "FF 01 00 02 31 31 65  address 1: pan right 49  (not written)",
                                "FF 01 00 00 00 00 01  address 1: stop  (not written)"}));
  ASSERT_EQ(reporter.jsons.size(), 3u);
  // The closing brace in the searched text pins "written" as the last member of the object.
  EXPECT_NE(reporter.jsons[0].find("\"written\":true}"), std::string::npos) << reporter.jsons[0];
  EXPECT_NE(reporter.jsons[1].find("\"written\":false}"), std::string::npos) << reporter.jsons[1];
  EXPECT_NE(reporter.jsons[2].find("\"written\":false}"), std::string::npos) << reporter.jsons[2];
}

}  // namespace
}  // namespace ptzhost
