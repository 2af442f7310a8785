#include "ptzgate/admission.h"

#include <gtest/gtest.h>

namespace {

using ptzgate::Admission;

TEST(Admission, StrangersBeyondTheirShareCloseTheOldestStrangerFirst) {
  Admission admission(4, 2);  // two for strangers, two more only for authenticated clients
  EXPECT_TRUE(admission.arrive(1).admit);
  EXPECT_TRUE(admission.arrive(2).admit);
  // Full for strangers: the newcomer (which may be an operator's first request) gets in, the
  // stranger that waited longest goes.
  const auto third = admission.arrive(3);
  EXPECT_TRUE(third.admit);
  EXPECT_EQ(third.close, 1u);
  admission.left(1);  // the closed connection reports its end: nothing changes
  EXPECT_EQ(admission.strangers(), 2u);
  const auto fourth = admission.arrive(4);
  EXPECT_EQ(fourth.close, 2u);
}

TEST(Admission, AuthenticatedClientsKeepTheirRoomWhateverStrangersDo) {
  Admission admission(4, 2);
  ASSERT_TRUE(admission.arrive(1).admit);
  admission.authenticated(1);
  // A flood of strangers only ever pushes out strangers.
  for (uint64_t id = 10; id < 1000; ++id) {
    const auto decision = admission.arrive(id);
    ASSERT_TRUE(decision.admit);
    ASSERT_NE(decision.close, 1u);
    if (decision.close) admission.left(*decision.close);
  }
  EXPECT_TRUE(admission.isAuthenticated(1));
  EXPECT_EQ(admission.strangers(), 2u);
  // A stranger that authenticates moves into the reserved room, and a second one too; then the
  // strangers' share is all that is left for newcomers.
  admission.authenticated(998);
  admission.authenticated(999);
  EXPECT_EQ(admission.total(), 3u);
  EXPECT_FALSE(admission.arrive(2000).close);
  const auto next = admission.arrive(2001);
  EXPECT_TRUE(next.admit);
  EXPECT_EQ(next.close, 2000u);
}

TEST(Admission, WhenAuthenticatedClientsFillEverythingANewcomerIsRefused) {
  Admission admission(2, 1);
  for (uint64_t id : {1, 2}) {
    ASSERT_TRUE(admission.arrive(id).admit);
    admission.authenticated(id);
  }
  const auto refused = admission.arrive(3);
  EXPECT_FALSE(refused.admit);
  EXPECT_FALSE(refused.close);
  admission.left(1);
  EXPECT_TRUE(admission.arrive(3).admit);
  EXPECT_EQ(admission.total(), 2u);
}

}  // namespace
