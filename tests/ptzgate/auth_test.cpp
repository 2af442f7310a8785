#include "ptzgate/auth.h"

#include <gtest/gtest.h>

namespace ptzgate {
namespace {

TEST(Auth, SHA256MatchesTheStandardsVector) {
  const TokenHash hash = sha256("abc");
  const uint8_t expected[4] = {0xba, 0x78, 0x16, 0xbf};
  EXPECT_TRUE(std::equal(expected, expected + 4, hash.begin()));
  EXPECT_EQ(hash[31], 0xad);
}

TEST(Auth, ATokenNamesItsUserAndNoOtherTokenDoes) {
  Auth auth({{"ops", sha256("open sesame")}, {"guard", sha256("second key")}});
  EXPECT_TRUE(auth.required());
  EXPECT_EQ(auth.checkToken("open sesame"), "ops");
  EXPECT_EQ(auth.checkToken("second key"), "guard");
  for (const char* wrong : {"", "open sesam", "open sesame ", "OPEN SESAME", "sha256:whatever"}) {
    EXPECT_FALSE(auth.checkToken(wrong)) << wrong;
  }
  EXPECT_FALSE(Auth({}).required());
}

TEST(Auth, SessionsAreRandomAndEndOnLogoutOrWhenIdle) {
  Auth auth({{"ops", sha256("t")}});
  const Auth::Clock::time_point t0{};
  const std::string a = auth.openSession("ops", t0);
  const std::string b = auth.openSession("ops", t0);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(auth.checkSession(a, t0 + std::chrono::hours(1)), "ops");
  EXPECT_FALSE(auth.checkSession(a + "0", t0));
  auth.closeSession(a);
  EXPECT_FALSE(auth.checkSession(a, t0));
  EXPECT_FALSE(auth.checkSession(b, t0 + Auth::kSessionIdle + std::chrono::seconds(1)));
}

TEST(Auth, HeadersGiveUpTheirToken) {
  EXPECT_EQ(bearerToken("Bearer abc"), "abc");
  EXPECT_FALSE(bearerToken("Basic abc"));
  EXPECT_FALSE(bearerToken("Bearer "));
  EXPECT_EQ(cookieValue("a=1; ptzgate_session=ff00; b=2", "ptzgate_session"), "ff00");
  EXPECT_FALSE(cookieValue("xptzgate_session=1", "ptzgate_session"));
}

}  // namespace
}  // namespace ptzgate
