// Where the gateway's MQTT messages live, and which topics it takes for its own.
#include <gtest/gtest.h>

#include "ptzgate/mqtt/topics.h"

namespace ptzgate {
namespace {

// Composes the gateway's MQTT topics from a client id and a base topic, then reads topics back
// into a camera id or a yes or no on ownership. Status, state, command and error topics hang below
// the base topic, while discovery configs hang below the discovery prefix and carry the client id,
// so the two kinds of ownership rest on different settings. Each test builds its own object
// through this helper, and nothing passes from one test to the next.
MqttConfig site(const char* clientId, const char* topic) {
  MqttConfig config;
  config.clientId = clientId;
  config.topic = topic;
  config.discoveryPrefix = "homeassistant";
  return config;
}

TEST(MqttTopics, NamesEveryTopicBelowTheGatewaysOwn) {
  // The client id differs from the base topic, so a text built from the wrong one fails here.
  const MqttTopics topics(site("ptzgate-site1", "ptzgate/site1"));
  EXPECT_EQ(topics.status(), "ptzgate/site1/status");
  EXPECT_EQ(topics.state(3), "ptzgate/site1/camera/3/state");
  EXPECT_EQ(topics.command(3), "ptzgate/site1/camera/3/command");
  EXPECT_EQ(topics.error(3), "ptzgate/site1/camera/3/error");
  // In MQTT a + stands for exactly one level, so this single filter covers the command topic of
  // any camera id.
  EXPECT_EQ(topics.commands(), "ptzgate/site1/camera/+/command");
  EXPECT_EQ(topics.discoveryStatus(), "homeassistant/status");
  EXPECT_EQ(topics.discoveryConfigs(), "homeassistant/+/ptzgate-site1/+/config");
  EXPECT_EQ(topics.discoveryConfig("button", 3, "up-left"),
            "homeassistant/button/ptzgate-site1/camera3_up-left/config");
  EXPECT_EQ(topics.uniqueId(3, "left"), "ptzgate-site1_camera3_left");
}

TEST(MqttTopics, TakesOnlyItsOwnCommandTopics) {
  const MqttTopics topics(site("g", "ptzgate/site1"));
  struct Case {
    const char* topic;
    // Empty means the topic is not a camera command of this gateway. Camera 0 is a real id and
    // must not be confused with that.
    std::optional<uint64_t> camera;
  } cases[] = {
      {"ptzgate/site1/camera/3/command", 3},
      {"ptzgate/site1/camera/0/command", 0},
      {"ptzgate/site1/camera/9007199254740991/command", 9007199254740991ull},
      {"ptzgate/site1/camera/9007199254740992/command", std::nullopt},  // past the ids' 53 bits
      {"ptzgate/site1/camera/03/command", std::nullopt},                // not the id's own text
      {"ptzgate/site1/camera/-3/command", std::nullopt},
      {"ptzgate/site1/camera//command", std::nullopt},
      {"ptzgate/site1/camera/3/state", std::nullopt},
      {"ptzgate/site1/camera/3/x/command", std::nullopt},
      {"ptzgate/site10/camera/3/command", std::nullopt},  // another gateway's
      {"ptzgate/site/camera/3/command", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(topics.commandCamera(c.topic), c.camera) << c.topic;
  EXPECT_EQ(topics.stateCamera("ptzgate/site1/camera/7/state"), 7u);
}

TEST(MqttTopics, OwnsTheDiscoveryConfigsOfItsClientIdOnly) {
  // The client id site1 has near neighbours in the rows: site10 extends it and site cuts it short,
  // so a prefix comparison in either direction would fail.
  const MqttTopics topics(site("site1", "t"));
  struct Case {
    const char* topic;
    bool own;
  } cases[] = {
      {"homeassistant/button/site1/camera3_left/config", true},
      {"homeassistant/select/site1/camera3_preset/config", true},
      {"homeassistant/button/site10/camera3_left/config", false},
      {"homeassistant/button/site/camera3_left/config", false},
      {"homeassistant/button/site1/a/b/config", false},
      {"homeassistant/site1/camera3_left/config", false},
      {"homeassistant/button/site1/camera3_left/state", false},
      {"other/button/site1/camera3_left/config", false},
  };
  for (const Case& c : cases) EXPECT_EQ(topics.isOwnDiscoveryConfig(c.topic), c.own) << c.topic;
}

}  // namespace
}  // namespace ptzgate
