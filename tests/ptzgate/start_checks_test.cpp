// What the gateway refuses to start with: tokens anyone would guess or two users share, and a
// state folder that another user could have prepared. And the token it makes itself.
#include <sys/stat.h>
#include <unistd.h>

#include "gate_fixture.h"

namespace gate_testing {
namespace {

// The configuration's users with these tokens' SHA-256, from a gateway of our own making.
std::string usersWith(const std::vector<std::pair<std::string, std::string>>& hashes) {
  std::string users = ", \"users\": [";
  for (std::size_t i = 0; i < hashes.size(); ++i)
    users += std::string(i ? ", " : "") + "{\"name\": \"" + hashes[i].first + "\", \"token\": \"" +
             hashes[i].second + "\"}";
  return users + "]";
}

// ptzgate --new-token's two lines.
std::pair<std::string, std::string> newToken() {
  ChildProcess maker({PTZGATE_PATH, "--new-token"}, "/");
  const auto token = maker.readLine(10000ms);
  const auto hash = maker.readLine(10000ms);
  EXPECT_EQ(maker.wait(10000ms), 0);
  if (!token || !hash || token->rfind("token: ", 0) != 0 || hash->rfind("hash:  ", 0) != 0)
    return {};
  return {token->substr(7), hash->substr(7)};
}

TEST_F(GateTest, ANewTokenIsLongAndRandomAndItsHashLetsItsUserIn) {
  const auto [token, hash] = newToken();
  EXPECT_EQ(token.size(), 64u);  // 256 bits as hex
  EXPECT_EQ(hash.size(), 7u + 64u);
  EXPECT_NE(newToken().first, token);
  ASSERT_TRUE(startGate(usersWith({{"ops", hash}})));
  EXPECT_EQ(command(port_, 1, "goto 4", {{"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_TRUE(line(0).waitFor("FF 01 00 07 00 04 0C"));
}

// A token that nobody saw is no token: with standard output closed it is a failure.
TEST_F(GateTest, ANewTokenThatCannotBeShownFails) {
  ChildProcess maker({"/bin/sh", "-c", "exec \"$0\" --new-token >&-", PTZGATE_PATH}, "/");
  EXPECT_EQ(maker.wait(10000ms), 1);
  EXPECT_NE(maker.errors().find("ptzgate: standard output cannot be written"), std::string::npos)
      << maker.errors();
}

TEST_F(GateTest, GuessableOrSharedTokensRefuseTheStart) {
  const std::string password =
      "sha256:5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
  const std::string fresh = newToken().second;
  struct Case {
    std::string users;
    std::string message;
  } cases[] = {
      {usersWith({{"ops", password}}), "user 'ops': the token is a common password"},
      {usersWith({{"ops", fresh}, {"guard", fresh}}),
       "users 'ops' and 'guard' have the same token"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(startGate(c.users));
    EXPECT_EQ(gate_->wait(10000ms), 2);
    EXPECT_NE(gate_->errors().find(c.message), std::string::npos) << gate_->errors();
  }
}

TEST_F(GateTest, AStateFolderAnotherUserControlsRefusesTheStart) {
  const std::string state = dir_.path() + "/state";
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((state + "/ini").c_str(), 0700), 0);
  struct Case {
    std::string folder;
    mode_t mode;
    int owner;  // -1: ours
    std::string message;
  } cases[] = {
      {state, 0770, -1, "state folder " + state + " is writable by its group"},
      {state, 0777, -1, "state folder " + state + " is writable by every user"},
      {state + "/ini", 0757, -1, "state folder " + state + "/ini is writable by every user"},
      {state + "/ini", 0700, 4242, "state folder " + state + "/ini is owned by user 4242"},
  };
  for (const Case& c : cases) {
    if (c.owner >= 0 && geteuid() != 0) continue;  // only root can give a folder away
    ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
    if (c.owner >= 0) {
      ASSERT_EQ(chown(c.folder.c_str(), c.owner, c.owner), 0);
    }
    EXPECT_FALSE(startGate("", "", {"--state-dir", state})) << c.message;
    EXPECT_EQ(gate_->wait(10000ms), 2);
    EXPECT_NE(gate_->errors().find(c.message), std::string::npos) << gate_->errors();
    ASSERT_EQ(chmod(c.folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(c.folder.c_str(), geteuid(), getegid()), 0);
  }
  // The same folders, once private, are taken.
  ASSERT_TRUE(startGate("", "", {"--state-dir", state}));
}

TEST_F(GateTest, AsRootTheCurrentFolderIsNotTakenForTheStateByDefault) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  const std::string config = dir_.path() + "/root.json";
  std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\", "
                        << linesJson(line(0).pty(), line(1).pty()) << "}";
  chmod(config.c_str(), 0600);
  ChildProcess gate({PTZGATE_PATH, "--config", config, "--module", PTZ_MODULE_PATH}, dir_.path());
  EXPECT_EQ(gate.wait(10000ms), 2);
  EXPECT_NE(gate.errors().find("running as root: give --state-dir DIR"), std::string::npos)
      << gate.errors();
}

TEST_F(GateTest, AConfigurationOthersCanReadIsWarnedOf) {
  ASSERT_TRUE(startGate());
  gate_->signal(SIGTERM);
  ASSERT_EQ(gate_->wait(10000ms), 0);
  EXPECT_EQ(gate_->errors().find("can be read by other users"), std::string::npos)
      << gate_->errors();
  // The same file, readable by everyone now: a warning, and the gateway serves.
  const std::string config = dir_.path() + "/gate.json";
  ASSERT_EQ(chmod(config.c_str(), 0644), 0);
  ChildProcess gate(
      {PTZGATE_PATH, "--config", config, "--module", PTZ_MODULE_PATH, "--state-dir", dir_.path()},
      dir_.path());
  const auto listening = gate.readLine(10000ms);
  ASSERT_TRUE(listening);
  EXPECT_EQ(listening->rfind("listening on ", 0), 0u);
  gate.signal(SIGTERM);
  EXPECT_EQ(gate.wait(10000ms), 0);
  EXPECT_NE(gate.errors().find(config + " can be read by other users (mode 0644)"),
            std::string::npos)
      << gate.errors();
}

}  // namespace
}  // namespace gate_testing
