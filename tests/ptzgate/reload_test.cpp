// SIGHUP's reread of the configuration in a running gateway, judged by the frames each
// simulated camera received: what the new file keeps goes on, what it drops gets its stop and
// goes, what it adds answers, and a file that would be refused changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include "managed_gate.h"

namespace gate_testing {
namespace {

const std::string kLeft2 = "FF 02 00 04 31 31 68";
const std::string kLeft4 = "FF 04 00 04 31 31 6A";

// A camera held goes on (no stop until its holder lets go), a camera removed gets its stop and
// is gone, a camera added answers on its line.

TEST_F(ManagedGateTest, AReloadKeepsAHoldStopsACameraRemovedAndStartsOneAdded) {
  ASSERT_TRUE(startGate());
  ASSERT_TRUE(manager_.until("READY=1"));
  WsClient holder;
  ASSERT_TRUE(holder.connect(port_));
  holder.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  ASSERT_EQ(command(port_, 2, "left").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft2));

  const std::string lines = "\"lines\": [{\"device\": \"" + line(0).pty() +
                            "\", \"cameras\": [{\"id\": 1, \"address\": 1, \"name\": \"north\"},"
                            " {\"id\": 4, \"address\": 4, \"name\": \"yard\"}]},"
                            " {\"device\": \"" +
                            line(1).pty() + "\", \"cameras\": [{\"id\": 3, \"address\": 1}]}]";
  const auto done = reload(configText(lines), [&] { holder.send(hold(1, "left")); });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "READY=1\nSTATUS=3 cameras, 2 of 2 lines up");
  ASSERT_TRUE(line(0).waitFor(kStop2));
  EXPECT_EQ(command(port_, 2, "left").status, 404);
  ASSERT_EQ(command(port_, 4, "left").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft4));
  const json::value one = request(port_, http::verb::get, "/api/v1/cameras/1").json();
  EXPECT_EQ(text(one.as_object(), "state"), "moving") << one;
  EXPECT_NE(text(one.as_object(), "holder"), "") << one;
  holder.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  ASSERT_EQ(command(port_, 4, "stop").status, 200);
  ASSERT_TRUE(line(0).waitFor("FF 04 00 00 00 00 04"));
  // Camera 1's only stop is its holder's release; camera 2's came with the reload.
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, kLeft2, kStop2, kLeft4, kStop1,
                                                        "FF 04 00 00 00 00 04"}));
  const std::string log = stopGate();
  EXPECT_NE(log.find("ptzgate: configuration reread: 1 camera added, 1 camera removed\n"),
            std::string::npos)
      << log;
}

// A line removed: its camera's stop goes out, then the line is gone from the list; one added
// is opened and its cameras answer.

TEST_F(ManagedGateTest, AReloadRemovesALineAfterItsCamerasStopAndAddsOne) {
  ASSERT_TRUE(startGate());
  ASSERT_TRUE(manager_.until("READY=1"));
  ASSERT_EQ(command(port_, 3, "left").status, 200);
  ASSERT_TRUE(line(1).waitFor(kLeft1));
  SimLine third(dir_.path());
  ASSERT_FALSE(third.pty().empty());
  const std::string lines =
      "\"lines\": [{\"device\": \"" + line(0).pty() +
      "\", \"cameras\": [{\"id\": 1, \"address\": 1}, {\"id\": 2, \"address\": 2}]},"
      " {\"device\": \"" +
      third.pty() + "\", \"cameras\": [{\"id\": 5, \"address\": 1}]}]";
  const auto done = reload(configText(lines));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "READY=1\nSTATUS=3 cameras, 2 of 2 lines up");
  ASSERT_TRUE(line(1).waitFor(kStop1));
  EXPECT_EQ(line(1).frames(), (std::vector<std::string>{kLeft1, kStop1}));
  EXPECT_EQ(command(port_, 3, "stop").status, 404);
  ASSERT_EQ(command(port_, 5, "left").status, 200);
  ASSERT_TRUE(third.waitFor(kLeft1));
  const json::value lineList = request(port_, http::verb::get, "/api/v1/lines").json();
  ASSERT_TRUE(lineList.is_array() || lineList.is_object()) << lineList;
  const std::string listed = json::serialize(lineList);
  EXPECT_EQ(listed.find(line(1).pty()), std::string::npos) << listed;
  EXPECT_NE(listed.find(third.pty()), std::string::npos) << listed;
  ASSERT_EQ(command(port_, 5, "stop").status, 200);
  ASSERT_TRUE(third.waitFor(kStop1));
  stopGate();
}

// A file that would be refused changes nothing: the cameras go on under the configuration in
// force, and the log names the fault's place.

TEST_F(ManagedGateTest, ABadFileOnReloadIsLoggedWithItsPlaceAndTheRunningOneStays) {
  ASSERT_TRUE(startGate());
  ASSERT_TRUE(manager_.until("READY=1"));
  WsClient holder;
  ASSERT_TRUE(holder.connect(port_));
  holder.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  const auto done = reload("{\"listen\": \"127.0.0.1:0\",\n  \"lines\": [\n    {\"device\": 7}]}",
                           [&] { holder.send(hold(1, "left")); });
  ASSERT_TRUE(done);
  ASSERT_EQ(command(port_, 3, "left").status, 200);
  ASSERT_TRUE(line(1).waitFor(kLeft1));
  ASSERT_EQ(command(port_, 3, "stop").status, 200);
  ASSERT_TRUE(line(1).waitFor(kStop1));
  holder.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, kStop1}));
  const std::string log = stopGate();
  EXPECT_NE(log.find("ptzgate: configuration not reread, the one in force stays: " + dir_.path() +
                     "/gate.json:3:6: lines[0].device: must be a string\n"),
            std::string::npos)
      << log;
}

// A file named relative to where the gateway was started is found again on SIGHUP, though
// the gateway works in its state directory by then.
TEST_F(ManagedGateTest, AReloadFindsARelativeFileFromWhereTheGatewayStarted) {
  ASSERT_EQ(::mkdir((dir_.path() + "/state").c_str(), 0700), 0);
  // The later --config wins: the file by its relative name, from the gateway's start folder.
  ASSERT_TRUE(startGate("", "", {"--config", "gate.json", "--state-dir", "state"}));
  ASSERT_TRUE(manager_.until("READY=1"));
  const std::string lines = "\"lines\": [{\"device\": \"" + line(0).pty() +
                            "\", \"cameras\": [{\"id\": 1, \"address\": 1}]}]";
  const auto done = reload(configText(lines));
  ASSERT_TRUE(done);
  EXPECT_EQ(command(port_, 3, "left").status, 404);
  const std::string log = stopGate();
  EXPECT_NE(log.find("configuration reread: 1 line removed, 2 cameras removed"),
            std::string::npos)
      << log;
}

// A user removed: its session cookie and its WebSocket end, and what it held gets its stop; a
// user kept goes on. A refused login is logged with the peer and the user it names, never the

// token.

TEST_F(ManagedGateTest, AReloadEndsTheSessionsOfAUserRemoved) {
  const std::string ops =
      "{\"name\": \"ops\", \"token\": "
      "\"sha256:6a218175cf85d34ccffc8919476316a0205ad964b1bdb85444262c35d2a13451\"}";  // "ops-5b0e8f2c61a7"
  const std::string guard =
      "{\"name\": \"guard\", \"token\": "
      "\"sha256:aa0375a8523673c707f6e543fbc0a99fd42e73deb7afb62b79594ea1ffdbbddd\"}";  // "guard-d41c7a0e93b2"
  ASSERT_TRUE(startGate(", \"users\": [" + ops + ", " + guard + "]"));
  ASSERT_TRUE(manager_.until("READY=1"));
  const HttpResult login =
      request(port_, http::verb::post, "/api/v1/login", "{\"token\": \"guard-d41c7a0e93b2\"}");
  ASSERT_EQ(login.status, 200);
  const std::string setCookie = login.headers.at("Set-Cookie");
  const Headers cookie = {{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
  WsClient guardWs;
  ASSERT_TRUE(guardWs.connect(port_, {{"Authorization", "Bearer guard-d41c7a0e93b2"}}));
  guardWs.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));

  const auto done =
      reload(configText(linesJson(line(0).pty(), line(1).pty()), ", \"users\": [" + ops + "]"),
             [&] { guardWs.send(hold(1, "left")); });
  ASSERT_TRUE(done);
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_FALSE(guardWs.until([](const json::object&) { return false; }));  // closed
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", cookie).status, 401);
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "",
                    {{"Authorization", "Bearer guard-d41c7a0e93b2"}})
                .status,
            401);
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "",
                    {{"Authorization", "Bearer ops-5b0e8f2c61a7"}})
                .status,
            200);
  EXPECT_EQ(request(port_, http::verb::post, "/api/v1/login",
                    "{\"user\": \"guard\\n<3>forged\", \"token\": \"guard-d41c7a0e93b2\"}")
                .status,
            401);
  // Dropping every user of a gateway started with users is refused.
  ASSERT_TRUE(reload(configText(linesJson(line(0).pty(), line(1).pty()))));
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras").status, 401);
  const std::string log = stopGate();
  // The whole line: the peer and the name, shown safe, and no token.
  EXPECT_NE(log.find("\nptzgate: login refused from 127.0.0.1 for user 'guard\\x0A<3>forged'\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("keeps at least one until its next start"), std::string::npos) << log;
}

// Under systemd the journal takes standard error (JOURNAL_STREAM names it): each line carries
// its priority, and the program's name is the journal's to add.

}  // namespace
}  // namespace gate_testing
