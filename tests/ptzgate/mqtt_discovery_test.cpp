// Home Assistant's discovery configs: what Home Assistant reads to offer each camera's buttons
// and presets, and what its presses send back.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "ptzgate/mqtt/command_message.h"
#include "ptzgate/mqtt/discovery.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

// Builds discovery messages for invented gateways and reads them back as a receiver would. The
// client id and topic given here decide the names in MqttTopics, from which discoveryMessages
// makes one camera's messages; parsed and text then take the payloads apart. Button payloads go on
// through parseMqttCommand, so a button is judged by the command it would cause. The other tests
// check that ids and topics stay distinct across cameras and gateways, and how presets become a
// select.
MqttTopics topicsOf(const char* clientId, const char* topic) {
  MqttConfig config;
  config.clientId = clientId;
  config.topic = topic;
  config.discoveryPrefix = "homeassistant";
  return MqttTopics(config);
}

// Reports bad JSON as a failure and returns an empty object, so the caller can go on. An empty
// payload, which removes a config, is not JSON and would fail here; the loops that parse each
// message therefore pass at least one preset.
json::object parsed(const std::string& payload) {
  boost::system::error_code ec;
  json::value v = json::parse(payload, ec);
  EXPECT_FALSE(ec) << payload;
  return v.is_object() ? v.get_object() : json::object{};
}

// A missing key and a value that is no string both give "", which fails a comparison with real
// text instead of throwing.
std::string text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : "";
}

TEST(MqttDiscovery, EveryMoveAndLensMoveIsAHoldButtonAndStopIsAStop) {
  const MqttTopics topics = topicsOf("site1", "ptzgate/site1");
  std::set<int32_t> holds;
  int stops = 0;
  for (const RetainedMessage& m : discoveryMessages(topics, 3, "north", {{2, "Gate"}})) {
    // Parsed before the filter, so the preset select's payload is checked for valid JSON as well.
    const json::object o = parsed(m.payload);
    if (m.topic.find("/button/") == std::string::npos) continue;
    EXPECT_EQ(m.topic.rfind("homeassistant/button/site1/camera3_", 0), 0u) << m.topic;
    EXPECT_EQ(text(o, "command_topic"), "ptzgate/site1/camera/3/command");
    EXPECT_EQ(o.at("qos").as_int64(), 1);
    EXPECT_EQ(text(o.at("device").as_object(), "name"), "north");
    EXPECT_EQ(text(o.at("availability").as_array()[0].as_object(), "topic"),
              "ptzgate/site1/status");
    // What Home Assistant publishes on a press.
    const auto press = parseMqttCommand(text(o, "payload_press"));
    ASSERT_TRUE(press.ok()) << m.topic << ": " << press.error;
    if (press.value.isStop()) {
      ++stops;
      EXPECT_EQ(text(o, "name"), "Stop");
    } else {
      // Never a latched move: a press moves for the hold time and stops by itself.
      EXPECT_EQ(press.value.kind, MqttCommand::Kind::Hold) << m.topic;
      holds.insert(press.value.command.code);
    }
  }
  // Stops are counted apart because they are kept out of the set, and a set would not show a
  // second one.
  EXPECT_EQ(stops, 1);
  const std::set<int32_t> every = {PTZ_UP,        PTZ_DOWN,       PTZ_LEFT,       PTZ_RIGHT,
                                   PTZ_UP_LEFT,   PTZ_UP_RIGHT,   PTZ_DOWN_LEFT,  PTZ_DOWN_RIGHT,
                                   PTZ_IRIS_OPEN, PTZ_IRIS_CLOSE, PTZ_FOCUS_NEAR, PTZ_FOCUS_FAR,
                                   PTZ_ZOOM_WIDE, PTZ_ZOOM_TELE};
  // Comparing whole sets fails on a missing move as well as on an unexpected one.
  EXPECT_EQ(holds, every);
}

TEST(MqttDiscovery, IdsAreUniqueAndTwoGatewaysNeverCollide) {
  std::set<std::string> ids;
  std::set<std::string> topics;
  std::size_t count = 0;
  for (const char* clientId : {"site1", "site2"}) {
    const MqttTopics t = topicsOf(clientId, clientId);
    // Cameras 1 and 11 share digits, so names that ran the number into a neighbouring part could
    // coincide.
    for (uint64_t camera : {1, 2, 11})
      for (const RetainedMessage& m : discoveryMessages(t, camera, "c", {{1, ""}})) {
        const json::object o = parsed(m.payload);
        const std::string id = text(o, "unique_id");
        EXPECT_TRUE(isPlainId(id)) << id;
        EXPECT_EQ(text(o, "object_id"), id);
        ids.insert(id);
        topics.insert(m.topic);
        ++count;
      }
  }
  // A repeated id or topic enters its set once but is counted each time, which leaves the set
  // smaller than the count.
  EXPECT_EQ(ids.size(), count);
  EXPECT_EQ(topics.size(), count);
}

TEST(MqttDiscovery, PresetsAreASelectOfGoTosAndNoneRemovesIt) {
  const MqttTopics topics = topicsOf("site1", "ptzgate/site1");
  const std::string select = "homeassistant/select/site1/camera3_preset/config";
  const auto with = discoveryMessages(topics, 3, "north", {{1, ""}, {3, "Gate"}});
  const auto it = std::find_if(with.begin(), with.end(),
                               [&](const RetainedMessage& m) { return m.topic == select; });
  ASSERT_NE(it, with.end());
  const json::object o = parsed(it->payload);
  // A preset without a name is offered as its bare number, a named one as number, space and name.
  EXPECT_EQ(o.at("options"), (json::array{"1", "3 Gate"}));
  // The template keeps what stands before the first space: "3 Gate" becomes "goto 3" and "1"
  // becomes "goto 1". This works only while options begin with the number.
  EXPECT_EQ(text(o, "command_template"), "goto {{ value.split(' ')[0] }}");
  EXPECT_EQ(text(o, "command_topic"), "ptzgate/site1/camera/3/command");

  const auto without = discoveryMessages(topics, 3, "north", {});
  const auto gone = std::find_if(without.begin(), without.end(),
                                 [&](const RetainedMessage& m) { return m.topic == select; });
  // The message must be there even without presets: an empty retained payload makes the broker
  // drop the config it kept, whereas sending nothing would leave an earlier select in place.
  ASSERT_NE(gone, without.end());
  EXPECT_TRUE(gone->payload.empty());
}

}  // namespace
}  // namespace ptzgate
