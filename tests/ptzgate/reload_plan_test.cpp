#include "ptzgate/reload_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ptzgate {
namespace {

const std::string kHashA = "sha256:" + std::string(64, 'a');
const std::string kHashB = "sha256:" + std::string(64, 'b');
const std::string kHashC = "sha256:" + std::string(64, 'c');

Config config(const std::string& text) {
  const ConfigResult read = parseConfig(text, "gate.json");
  EXPECT_TRUE(read.config) << read.error;
  return read.config.value_or(Config{});
}

// Two lines, cameras 1 and 2 on the first, 3 on the second; `users` and `rest` go at the top.
std::string twoLines(const std::string& first, const std::string& second,
                     const std::string& rest = "") {
  return "{\"lines\": [{\"device\": \"/dev/ttyS0\", \"cameras\": [" + first +
         "]}, {\"device\": \"/dev/ttyS1\", \"cameras\": [" + second + "]}]" + rest + "}";
}

const std::string kCam1 = "{\"id\": 1, \"address\": 1}";
const std::string kCam2 = "{\"id\": 2, \"address\": 2}";
const std::string kCam3 = "{\"id\": 3, \"address\": 1}";
const std::string kRunning = twoLines(kCam1 + ", " + kCam2, kCam3);

TEST(ReloadPlan, OnlyWhatTheNewFileChangesIsTouched) {
  using Ids = std::vector<uint64_t>;
  using Devices = std::vector<std::string>;
  const struct Case {
    std::string next;
    std::string summary;
    Devices linesAdded, linesRemoved;
    Ids added, removed, updated;
  } cases[] = {
      {kRunning, "nothing changed", {}, {}, {}, {}, {}},
      // Members in another order, spaces: the same configuration.
      {"{ \"lines\" : [ {\"cameras\": [" + kCam1 + "," + kCam2 +
           "], \"device\": \"/dev/ttyS0\"}, {\"device\": \"/dev/ttyS1\", \"cameras\": [" + kCam3 +
           "]} ] }",
       "nothing changed",
       {},
       {},
       {},
       {},
       {}},
      {twoLines(kCam1 + ", " + kCam2 + ", {\"id\": 4, \"address\": 9}", kCam3),
       "1 camera added",
       {},
       {},
       {4},
       {},
       {}},
      {twoLines(kCam1, kCam3), "1 camera removed", {}, {}, {}, {2}, {}},
      {twoLines(kCam1 + ", {\"id\": 2, \"address\": 5}", kCam3),
       "1 camera added, 1 camera removed",
       {},
       {},
       {2},
       {2},
       {}},
      // Camera 2 moves to the other line: its old self stops, its new self starts there.
      {twoLines(kCam1, kCam3 + ", {\"id\": 2, \"address\": 2}"),
       "1 camera added, 1 camera removed",
       {},
       {},
       {2},
       {2},
       {}},
      {twoLines(kCam1 + ", {\"id\": 2, \"address\": 2, \"name\": \"yard\"}", kCam3),
       "1 camera renamed",
       {},
       {},
       {},
       {},
       {2}},
      {"{\"lines\": [{\"device\": \"/dev/ttyS0\", \"cameras\": [" + kCam1 + ", " + kCam2 + "]}]}",
       "1 line removed, 1 camera removed",
       {},
       {"/dev/ttyS1"},
       {},
       {3},
       {}},
      {"{\"lines\": [{\"device\": \"/dev/ttyS0\", \"cameras\": [" + kCam1 + ", " + kCam2 +
           "]}, {\"device\": \"/dev/ttyUSB0\", \"cameras\": [" + kCam3 + "]}]}",
       "1 line added, 1 line removed, 1 camera added, 1 camera removed",
       {"/dev/ttyUSB0"},
       {"/dev/ttyS1"},
       {3},
       {3},
       {}},
      // A line's place in the list changes nothing for its cameras.
      {"{\"lines\": [{\"device\": \"/dev/ttyS1\", \"cameras\": [" + kCam3 +
           "]}, {\"device\": \"/dev/ttyS0\", \"cameras\": [" + kCam1 + ", " + kCam2 + "]}]}",
       "nothing changed",
       {},
       {},
       {},
       {},
       {}},
      {"{}",
       "2 lines removed, 3 cameras removed",
       {},
       {"/dev/ttyS0", "/dev/ttyS1"},
       {},
       {1, 2, 3},
       {}},
      {twoLines(kCam1 + ", " + kCam2, kCam3, ", \"hold_ms\": 800, \"listen\": \"127.0.0.2:81\""),
       "hold_ms at the next start, listen at the next start",
       {},
       {},
       {},
       {},
       {}},
      {twoLines(kCam1 + ", {\"id\": 2, \"address\": 2, \"snapshot\": \"http://enc/1.jpg\"}", kCam3),
       "pictures changed",
       {},
       {},
       {},
       {},
       {}},
      {twoLines(kCam1 + ", " + kCam2, kCam3,
                ", \"mqtt\": {\"url\": \"mqtt://b\", \"client_id\": \"g\", \"topic\": \"t\"}"),
       "mqtt at the next start",
       {},
       {},
       {},
       {},
       {}},
      {twoLines(kCam1 + ", {\"id\": 2, \"address\": 2, \"presets\": {\"1\": \"gate\"}}", kCam3),
       "1 camera renamed",
       {},
       {},
       {},
       {},
       {2}},
      // An ONVIF device is a listener and an identity discovery announced: made at the start;
      // its users are taken at once.
      {twoLines(kCam1 + ", {\"id\": 2, \"address\": 2, \"onvif\": {\"port\": 8002}}", kCam3),
       "onvif at the next start",
       {},
       {},
       {},
       {},
       {}},
      {twoLines(kCam1 + ", " + kCam2, kCam3,
                ", \"onvif\": {\"users\": [{\"name\": \"nvr\", \"password\": \"p\"}]}"),
       "onvif users changed",
       {},
       {},
       {},
       {},
       {}},
  };
  const Config running = config(kRunning);
  for (const Case& c : cases) {
    const ReloadPlan plan = planReload(running, config(c.next));
    EXPECT_EQ(plan.summary(), c.summary) << c.next;
    EXPECT_EQ(plan.changesNothing(), c.summary == "nothing changed");
    EXPECT_EQ(plan.linesAdded, c.linesAdded) << c.next;
    EXPECT_EQ(plan.linesRemoved, c.linesRemoved) << c.next;
    EXPECT_EQ(plan.camerasAdded, c.added) << c.next;
    EXPECT_EQ(plan.camerasRemoved, c.removed) << c.next;
    EXPECT_EQ(plan.camerasUpdated, c.updated) << c.next;
  }
}

// A removed user's sessions end, and so do those of a user whose token was replaced; a user
// added, or kept with the same token, ends nothing.
TEST(ReloadPlan, SessionsEndForUsersRemovedOrGivenANewToken) {
  auto users = [](const std::string& list) {
    return twoLines(kCam1 + ", " + kCam2, kCam3, ", \"users\": [" + list + "]");
  };
  auto user = [](const std::string& name, const std::string& hash) {
    return "{\"name\": \"" + name + "\", \"token\": \"" + hash + "\"}";
  };
  const Config running = config(users(user("ops", kHashA) + ", " + user("night", kHashC)));
  const struct Case {
    std::string next;
    std::vector<std::string> ended;
    bool changed;
  } cases[] = {
      {users(user("night", kHashC) + ", " + user("ops", kHashA)), {}, false},
      {users(user("ops", kHashA)), {"night"}, true},
      {users(user("ops", kHashB) + ", " + user("night", kHashC)), {"ops"}, true},
      {users(user("ops", kHashA) + ", " + user("night", kHashC) + ", " + user("day", kHashB)),
       {},
       true},
      {users(user("night", kHashC) + ", {\"name\": \"ops\", \"token\": \"" + kHashA +
             "\", \"role\": \"viewer\"}"),
       {},
       true},
  };
  for (const Case& c : cases) {
    const ReloadPlan plan = planReload(running, config(c.next));
    EXPECT_EQ(plan.usersEnded, c.ended) << c.next;
    EXPECT_EQ(plan.usersChanged, c.changed) << c.next;
  }
}

// The broker's settings as the file gives them: a password read from its file at the start is
// no change, the file's name or any other setting is.
TEST(ReloadPlan, TheBrokersSettingsComparedAsTheFileGivesThem) {
  auto withMqtt = [](const std::string& members) {
    return twoLines(kCam1 + ", " + kCam2, kCam3,
                    ", \"mqtt\": {\"url\": \"mqtt://b\", \"client_id\": \"g\", \"topic\": \"t\", "
                    "\"username\": \"u\"" +
                        members + "}");
  };
  Config running = config(withMqtt(", \"password_file\": \"pw\""));
  running.mqtt->password = "read at the start";
  const struct Case {
    std::string next;
    std::string summary;
  } cases[] = {
      {withMqtt(", \"password_file\": \"pw\""), "nothing changed"},
      {withMqtt(", \"password_file\": \"other\""), "mqtt at the next start"},
      {withMqtt(", \"password\": \"read at the start\""), "mqtt at the next start"},
      {withMqtt(", \"password_file\": \"pw\", \"discovery_prefix\": \"ha\""),
       "mqtt at the next start"},
      {kRunning, "mqtt at the next start"},
  };
  for (const Case& c : cases) EXPECT_EQ(planReload(running, config(c.next)).summary(), c.summary);
  const Config withPassword = config(withMqtt(", \"password\": \"a\""));
  EXPECT_EQ(planReload(withPassword, config(withMqtt(", \"password\": \"a\""))).summary(),
            "nothing changed");
  EXPECT_EQ(planReload(withPassword, config(withMqtt(", \"password\": \"b\""))).summary(),
            "mqtt at the next start");
}

}  // namespace
}  // namespace ptzgate
