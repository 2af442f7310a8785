// A QoS 1 message that the broker sends again is known for a copy; a new message is not.
#include <gtest/gtest.h>

#include "ptzgate/mqtt/duplicates.h"

namespace ptzgate {
namespace {

MqttMessage message(int mid, const char* payload, int qos = 1,
                    const char* topic = "t/camera/1/command") {
  MqttMessage m;
  m.mid = mid;
  m.payload = payload;
  m.qos = qos;
  m.topic = topic;
  return m;
}

TEST(MqttDuplicates, AResentMessageIsACopyAndANewOneIsNot) {
  const auto t0 = ptztools::Clock::now();
  DuplicateFilter filter;
  EXPECT_FALSE(filter.repeated(message(7, "goto 3"), t0));
  EXPECT_TRUE(filter.repeated(message(7, "goto 3"), t0 + std::chrono::seconds(20)));
  // The same words under a new packet id: pressed again.
  EXPECT_FALSE(filter.repeated(message(8, "goto 3"), t0 + std::chrono::seconds(21)));
  // Another payload, topic or QoS 0 under a seen id: not a copy.
  EXPECT_FALSE(filter.repeated(message(7, "goto 4"), t0 + std::chrono::seconds(22)));
  EXPECT_FALSE(filter.repeated(message(7, "goto 3", 1, "t/camera/2/command"),
                               t0 + std::chrono::seconds(22)));
  EXPECT_FALSE(filter.repeated(message(0, "left", 0), t0));
  EXPECT_FALSE(filter.repeated(message(0, "left", 0), t0));
  // Past the window the id is free again.
  EXPECT_FALSE(filter.repeated(message(8, "goto 3"),
                               t0 + std::chrono::seconds(22) + DuplicateFilter::kWindow));
}

TEST(MqttDuplicates, ANewConnectionForgetsWhatWasSeen) {
  const auto t0 = ptztools::Clock::now();
  DuplicateFilter filter;
  EXPECT_FALSE(filter.repeated(message(1, "left"), t0));
  filter.clear();
  EXPECT_FALSE(filter.repeated(message(1, "left"), t0));
}

TEST(MqttDuplicates, RemembersABoundedNumber) {
  const auto t0 = ptztools::Clock::now();
  DuplicateFilter filter;
  for (std::size_t i = 0; i < DuplicateFilter::kRemembered * 3; ++i)
    EXPECT_FALSE(filter.repeated(message(static_cast<int>(i + 1), "left"), t0));
  // The latest are still known.
  EXPECT_TRUE(
      filter.repeated(message(static_cast<int>(DuplicateFilter::kRemembered * 3), "left"), t0));
}

}  // namespace
}  // namespace ptzgate
