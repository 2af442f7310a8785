#include "ptzgate/login_limit.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ptzgate::LoginLimit;

TEST(LoginLimit, APeerGetsItsBurstThenOneTryPerRefill) {
  LoginLimit limit(LoginLimit::Limits{3, 1000ms, 16});
  auto now = LoginLimit::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(limit.check("10.0.0.1", now).allowed) << i;
    limit.failed("10.0.0.1", now);
  }
  const auto refused = limit.check("10.0.0.1", now);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.retryAfter, 1s);
  // Another address is its own peer.
  EXPECT_TRUE(limit.check("10.0.0.2", now).allowed);
  // After one refill one more try, and no more.
  now += 1000ms;
  ASSERT_TRUE(limit.check("10.0.0.1", now).allowed);
  limit.failed("10.0.0.1", now);
  EXPECT_FALSE(limit.check("10.0.0.1", now + 999ms).allowed);
  // After a long wait the whole burst is back.
  now += 1h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(limit.check("10.0.0.1", now).allowed) << i;
    limit.failed("10.0.0.1", now);
  }
}

TEST(LoginLimit, RefusalsAreLoggedOncePerWaitWithTheCountOfThoseNotLogged) {
  LoginLimit limit(LoginLimit::Limits{1, 4000ms, 16, 1000ms});
  auto now = LoginLimit::Clock::time_point{} + 1h;
  limit.failed("peer", now);
  const auto first = limit.check("peer", now);
  EXPECT_EQ(first.toLog, 1u);
  EXPECT_EQ(first.retryAfter, 4s);
  EXPECT_EQ(limit.check("peer", now + 10ms).toLog, 0u);
  EXPECT_EQ(limit.check("peer", now + 20ms).toLog, 0u);
  const auto later = limit.check("peer", now + 1000ms);
  EXPECT_EQ(later.toLog, 3u);
  EXPECT_EQ(later.retryAfter, 3s);
  EXPECT_EQ(limit.check("peer", now + 3990ms).retryAfter, 1s);  // never less than a second
}

TEST(LoginLimit, ManyPeersAreBoundedAndABlockedOneIsRememberedOverRecovered) {
  LoginLimit limit(LoginLimit::Limits{1, 1000ms, 4});
  auto now = LoginLimit::Clock::time_point{} + 1h;
  limit.failed("blocked", now + 5s);
  for (int i = 0; i < 100; ++i)
    limit.failed("p" + std::to_string(i), now + std::chrono::milliseconds(i));
  EXPECT_LE(limit.peers(), 4u);
  // Each newcomer pushed out the oldest mistake; the address blocked last of all stays blocked.
  limit.failed("blocked", now + 5s);
  EXPECT_FALSE(limit.check("blocked", now + 5s).allowed);
}

}  // namespace
