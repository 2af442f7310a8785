#include "ptzgate/credentials.h"

#include <gtest/gtest.h>

#include <set>

#include "ptzgate/crypto.h"

namespace {

using namespace ptzgate;

UserConfig user(const std::string& name, const std::string& token) {
  return UserConfig{name, sha256(token)};
}

TEST(Credentials, ANewTokenIsLongRandomHexWithItsOwnHash) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const NewToken fresh = newToken();
    ASSERT_EQ(fresh.token.size(), 64u);  // 256 bits
    EXPECT_EQ(fresh.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fresh.hash, hashText(sha256(fresh.token)));
    EXPECT_TRUE(seen.insert(fresh.token).second);
  }
  EXPECT_EQ(hashText(sha256("abc")),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Credentials, CommonPasswordsAndSharedTokensAreRefusedNamingTheUsers) {
  struct Case {
    std::vector<UserConfig> users;
    std::string problem;  // a part of the message; empty: accepted
  } cases[] = {
      {{user("ops", newToken().token), user("admin", newToken().token)}, ""},
      {{user("ops", "password")}, "user 'ops': the token is a common password"},
      {{user("ops", "123456")}, "common password"},
      {{user("ops", "")}, "common password"},
      {{user("a", "same-long-token-xyz"), user("b", "same-long-token-xyz")},
       "users 'a' and 'b' have the same token"},
  };
  for (const Case& c : cases) {
    const std::string problem = credentialsProblem(c.users);
    if (c.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

}  // namespace
