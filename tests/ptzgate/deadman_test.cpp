#include "ptzgate/deadman.h"

#include <gtest/gtest.h>

namespace ptzgate {
namespace {

using std::chrono::milliseconds;
using V = std::vector<uint64_t>;

TEST(Deadman, AHoldRunsOutUnlessRepeated) {
  Deadman deadman(milliseconds(500));
  const Deadman::Clock::time_point t0{};
  deadman.arm(1, t0);
  deadman.arm(2, t0 + milliseconds(100));
  EXPECT_EQ(deadman.next(), t0 + milliseconds(500));
  EXPECT_EQ(deadman.expire(t0 + milliseconds(499)), V{});
  deadman.arm(1, t0 + milliseconds(400));  // the repeat moves the deadline on
  EXPECT_EQ(deadman.expire(t0 + milliseconds(600)), V{2});
  EXPECT_FALSE(deadman.armed(2));
  EXPECT_EQ(deadman.next(), t0 + milliseconds(900));
  EXPECT_EQ(deadman.expire(t0 + milliseconds(900)), V{1});
  EXPECT_FALSE(deadman.next());
}

TEST(Deadman, ADisarmedHoldNeverFires) {
  Deadman deadman(milliseconds(50));
  const Deadman::Clock::time_point t0{};
  deadman.arm(7, t0);
  deadman.disarm(7);
  EXPECT_EQ(deadman.expire(t0 + milliseconds(1000)), V{});
  EXPECT_FALSE(deadman.next());
}

}  // namespace
}  // namespace ptzgate
