#include "ptzhost/speed_steps.h"

#include <gtest/gtest.h>

namespace ptzhost {
namespace {

struct Case {
  PanTilt from;
  bool faster;
  std::optional<PanTilt> to;
};

TEST(SpeedSteps, BothAxesMoveToTheNextStepInTheWayAsked) {
  const Case cases[] = {
      {{78, 78}, true, PanTilt{80, 80}},  // the default speed onto the steps
      {{78, 78}, false, PanTilt{70, 70}},
      {{80, 80}, true, PanTilt{90, 90}},
      {{80, 80}, false, PanTilt{70, 70}},
      {{95, 95}, true, PanTilt{100, 100}},
      {{100, 100}, true, std::nullopt},  // the top of the Pelco-D range
      {{10, 10}, false, PanTilt{0, 0}},
      {{0, 0}, false, std::nullopt},
      {{0, 0}, true, PanTilt{10, 10}},
      {{255, 255}, false, PanTilt{100, 100}},  // from above the range back into it
      {{255, 255}, true, std::nullopt},
      // Different speeds: neither axis moves against the key.
      {{30, 90}, true, PanTilt{100, 100}},
      {{30, 90}, false, PanTilt{20, 20}},
      {{50, 100}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.pan) + "/" + std::to_string(c.from.tilt) +
                 (c.faster ? " faster" : " slower"));
    const std::optional<PanTilt> to = steppedSpeed(c.from, c.faster);
    ASSERT_EQ(to.has_value(), c.to.has_value());
    if (to) {
      EXPECT_EQ(to->pan, c.to->pan);
      EXPECT_EQ(to->tilt, c.to->tilt);
    }
  }
}

TEST(SpeedSteps, EveryStepChangesTheSpeedOnTheWire) {
  // The module's mapping of the host scale onto Pelco-D speeds, written out as the host sees it:
  // 0..100 onto 1..63, the fraction dropped.
  auto wire = [](int v) { return v * 62 / 100 + 1; };
  PanTilt speed{0, 0};
  int steps = 0;
  while (const std::optional<PanTilt> next = steppedSpeed(speed, true)) {
    EXPECT_GE(wire(next->pan) - wire(speed.pan), 6) << "from " << int(speed.pan);
    speed = *next;
    ++steps;
  }
  EXPECT_EQ(speed.pan, 100);
  EXPECT_EQ(wire(speed.pan), 63);
  EXPECT_EQ(steps, 10);
}

}  // namespace
}  // namespace ptzhost
