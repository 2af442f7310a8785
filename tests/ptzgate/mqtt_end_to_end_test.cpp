// ptzgate on MQTT as a site runs it: Debian's mosquitto with a password file and an ACL, the
// real command-line clients in Home Assistant's place, and every case judged by the frames the
// simulated cameras received.
#include <signal.h>

#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "gate_fixture.h"
#include "mosquitto_broker.h"

namespace gate_testing {
namespace {

using mqtt_testing::BrokerUser;
using mqtt_testing::MosquittoBroker;
using mqtt_testing::Received;
using mqtt_testing::Subscriber;

// Each gateway may use its own topics and its own discovery configs, nothing else.
const BrokerUser kSite1{
    "gate1",
    "site1-secret",
    {"ptzgate/site1/#", "homeassistant/+/ptzgate-site1/#", "homeassistant/status"}};
const BrokerUser kSite2{
    "gate2",
    "site2-secret",
    {"ptzgate/site2/#", "homeassistant/+/ptzgate-site2/#", "homeassistant/status"}};
const BrokerUser kHome{"ha", "ha-secret", {"#"}};

const std::string kGoto2 = "FF 01 00 07 00 02 0A";
const std::string kGoto3 = "FF 01 00 07 00 03 0B";

std::string mqttMember(const MosquittoBroker& broker, const BrokerUser& user, const char* site,
                       const std::string& password = "") {
  return ", \"mqtt\": {\"url\": \"" + broker.url() + "\", \"username\": \"" + user.name +
         "\", \"password\": \"" + (password.empty() ? user.password : password) +
         "\", \"client_id\": \"ptzgate-" + site + "\", \"topic\": \"ptzgate/" + site +
         "\", \"discovery_prefix\": \"homeassistant\"}";
}

json::object payloadJson(const Received& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.payload, ec);
  return !ec && v.is_object() ? v.get_object() : json::object{};
}

class MqttGateTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    ASSERT_TRUE(broker_.start());
    watch_ = std::make_unique<Subscriber>(broker_, kHome, "#", dir_.path());
    ASSERT_TRUE(watch_->subscribed());
  }

  bool startMqttGate(const std::string& extra = "", const BrokerUser& user = kSite1) {
    if (!startGate(", \"hold_ms\": 500" + mqttMember(broker_, user, "site1") + extra)) return false;
    return online("ptzgate/site1").has_value();
  }
  std::optional<Received> online(const std::string& base) {
    return watch_->until(
        [&](const Received& r) { return r.topic == base + "/status" && r.payload == "online"; },
        40000ms);
  }
  // The camera's next published state that satisfies `match`.
  template <typename Match>
  std::optional<json::object> state(uint64_t camera, Match match) {
    const std::string topic = "ptzgate/site1/camera/" + std::to_string(camera) + "/state";
    const auto r =
        watch_->until([&](const Received& m) { return m.topic == topic && match(payloadJson(m)); });
    if (!r) return std::nullopt;
    return payloadJson(*r);
  }
  bool send(uint64_t camera, const std::string& payload, const std::string& site = "site1") {
    return broker_.publish(
        kHome, "ptzgate/" + site + "/camera/" + std::to_string(camera) + "/command", payload);
  }
  // The topics a new subscriber to everything finds retained. The broker sends them as it takes
  // the subscription, ahead of anything published after it: a message of the test's own ends
  // the list.
  std::set<std::string> retainedTopics() {
    Subscriber later(broker_, kHome, "#", dir_.path());
    EXPECT_TRUE(later.subscribed());
    const std::string end = "test/end-of-retained";
    EXPECT_TRUE(broker_.publish(kHome, end, "end"));
    EXPECT_TRUE(later.on(end));
    std::set<std::string> topics;
    for (const Received& r : later.messages())
      if (r.retained) topics.insert(r.topic);
    return topics;
  }
  std::optional<json::object> error(uint64_t camera) {
    const auto r = watch_->on("ptzgate/site1/camera/" + std::to_string(camera) + "/error");
    if (!r) return std::nullopt;
    return payloadJson(*r);
  }

  MosquittoBroker broker_{dir_.path(), {kSite1, kSite2, kHome}};
  std::unique_ptr<Subscriber> watch_;
};

TEST_F(MqttGateTest, CommandWordsMoveTheCameraAndItsStateFollows) {
  ASSERT_TRUE(startMqttGate());
  ASSERT_TRUE(state(1, [](const json::object& s) {
    return s.at("line_ok").as_bool() && !s.at("moving").as_bool() && s.at("holder").is_null() &&
           text(s, "name") == "north" && s.at("id").as_int64() == 1;
  }));
  ASSERT_TRUE(send(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1)) << testing::PrintToString(line(0).frames());
  EXPECT_TRUE(state(1, [](const json::object& s) { return s.at("moving").as_bool(); }));
  ASSERT_TRUE(send(1, "{\"command\": \"stop\"}"));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_TRUE(state(1, [](const json::object& s) { return !s.at("moving").as_bool(); }));
  ASSERT_TRUE(send(3, "goto 3"));
  ASSERT_TRUE(line(1).waitFor(kGoto3));
  ASSERT_TRUE(send(3, "speed 40 40"));
  ASSERT_TRUE(send(3, "right"));
  ASSERT_TRUE(line(1).waitFor("FF 01 00 02 19 19 35")) << testing::PrintToString(line(1).frames());
  ASSERT_TRUE(send(3, "stop"));
  ASSERT_TRUE(line(1).waitFor(kStop1));
}

TEST_F(MqttGateTest, ABadCommandSendsNothingAndSaysWhy) {
  ASSERT_TRUE(startMqttGate());
  struct Case {
    uint64_t camera;
    const char* payload;
    const char* status;
  } cases[] = {
      {1, "dance", "bad_request"},      {1, "{\"hold\": \"goto 3\"}", "bad_request"},
      {1, "left right", "bad_request"}, {1, "{\"command\": ", "bad_request"},
      {9, "left", "not_found"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(send(c.camera, c.payload));
    const auto e = error(c.camera);
    ASSERT_TRUE(e) << c.payload;
    EXPECT_EQ(text(*e, "command"), c.payload);
    EXPECT_EQ(text(*e, "status"), c.status) << c.payload;
    EXPECT_FALSE(text(*e, "error").empty());
  }
  // The first frame the line sees is the next good command's.
  ASSERT_TRUE(send(1, "goto 3"));
  ASSERT_TRUE(line(0).waitFrames(1));
  EXPECT_EQ(line(0).frames(), std::vector<std::string>{kGoto3});
}

TEST_F(MqttGateTest, HomeAssistantsButtonsHoldAndItsSelectGoesToAPreset) {
  ASSERT_TRUE(startMqttGate());
  std::map<std::string, json::object> configs;
  for (const char* entity :
       {"button/ptzgate-site1/camera1_left", "button/ptzgate-site1/camera1_stop"}) {
    const auto r = watch_->on(std::string("homeassistant/") + entity + "/config");
    ASSERT_TRUE(r) << entity;
    configs[entity] = payloadJson(*r);
  }
  // A press, as Home Assistant sends it: the payload on the command topic at the config's QoS.
  auto press = [&](const json::object& config, const std::string& payload) {
    return broker_.publish(kHome, text(config, "command_topic"), payload,
                           static_cast<int>(config.at("qos").as_int64()));
  };
  const json::object& left = configs["button/ptzgate-site1/camera1_left"];
  ASSERT_TRUE(press(left, text(left, "payload_press")));
  const auto at = line(0).waitFor(kLeft1);
  ASSERT_TRUE(at) << testing::PrintToString(line(0).frames());
  // Never latched: the stop follows by itself, hold_ms after the press.
  const auto stop = line(0).waitFor(kStop1, 3000ms);
  ASSERT_TRUE(stop);
  EXPECT_GE(line(0).arrival(*stop) - line(0).arrival(*at), 400ms);

  // Presets named on the page come to Home Assistant's select; an option is a go-to.
  for (const auto& [number, name] : {std::pair<int, const char*>{2, "Gate"}, {3, "Dock"}})
    ASSERT_EQ(request(port_, http::verb::put, "/api/v1/cameras/1/presets/" + std::to_string(number),
                      json::serialize(json::object{{"name", name}}))
                  .status,
              200);
  const auto select = watch_->until([](const Received& r) {
    if (r.topic != "homeassistant/select/ptzgate-site1/camera1_preset/config") return false;
    const json::object o = payloadJson(r);
    return o.contains("options") && o.at("options").as_array().size() == 2;
  });
  ASSERT_TRUE(select);
  const json::object chooser = payloadJson(*select);
  EXPECT_EQ(chooser.at("options"), (json::array{"2 Gate", "3 Dock"}));
  EXPECT_EQ(text(chooser, "command_template"), "goto {{ value.split(' ')[0] }}");
  // What Home Assistant's template makes of "2 Gate".
  ASSERT_TRUE(press(chooser, "goto 2"));
  ASSERT_TRUE(line(0).waitFor(kGoto2));

  const json::object& stopButton = configs["button/ptzgate-site1/camera1_stop"];
  ASSERT_TRUE(press(left, text(left, "payload_press")));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  ASSERT_TRUE(press(stopButton, text(stopButton, "payload_press")));
  EXPECT_TRUE(line(0).waitFor(kStop1));
}

TEST_F(MqttGateTest, AnotherOperatorsHoldRefusesMqttMovesButNotItsStop) {
  ASSERT_TRUE(startMqttGate(", \"hold_ms\": 20000"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  for (const char* refused : {"right", "goto 3", "speed 40 40", "{\"hold\": \"up\"}"}) {
    ASSERT_TRUE(send(1, refused));
    const auto e = error(1);
    ASSERT_TRUE(e) << refused;
    EXPECT_EQ(text(*e, "status"), "held") << refused;
  }
  ASSERT_TRUE(send(1, "stop"));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  // Nothing refused went out: the hold's move, then the stop.
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, kStop1}));

  // MQTT's own hold takes the camera from the others in turn.
  ASSERT_TRUE(send(2, "{\"hold\": \"right\"}"));
  ASSERT_TRUE(line(0).waitFor("FF 02 00 02 31 31 66"));
  EXPECT_TRUE(state(2, [](const json::object& s) {
    return text(s, "holder").rfind("mqtt (connection ", 0) == 0;
  }));
  const HttpResult r = command(port_, 2, "left");
  EXPECT_EQ(r.status, 409) << r.body;
  ASSERT_TRUE(send(2, "{\"release\": true}"));
  EXPECT_TRUE(line(0).waitFor(kStop2));
}

TEST_F(MqttGateTest, ACameraOnALineThatIsDownSaysSo) {
  ASSERT_TRUE(startMqttGate());
  line(1).kill();
  // The line is found gone by the next write to it.
  ASSERT_TRUE(send(3, "left"));
  ASSERT_TRUE(state(3, [](const json::object& s) { return !s.at("line_ok").as_bool(); }));
  ASSERT_TRUE(send(3, "right"));
  const auto e = error(3);
  ASSERT_TRUE(e);
  EXPECT_EQ(text(*e, "status"), "line_down");
  // The other line goes on.
  ASSERT_TRUE(send(1, "goto 3"));
  EXPECT_TRUE(line(0).waitFor(kGoto3));
}

TEST_F(MqttGateTest, TwoGatewaysShareTheBrokerAndAKilledOneLeavesItsWill) {
  ASSERT_TRUE(startMqttGate());
  // The second gateway on a line of its own.
  SimLine other(dir_.path());
  ASSERT_FALSE(other.pty().empty());
  const std::string config = dir_.path() + "/site2.json";
  std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\", \"lines\": [{\"device\": \""
                        << other.pty() << "\", \"cameras\": [{\"id\": 1, \"address\": 1}]}]"
                        << mqttMember(broker_, kSite2, "site2") << "}";
  ChildProcess second(
      {PTZGATE_PATH, "--config", config, "--module", PTZ_MODULE_PATH, "--state-dir", dir_.path()},
      dir_.path());
  ASSERT_TRUE(online("ptzgate/site2"));
  ASSERT_TRUE(watch_->on("homeassistant/button/ptzgate-site2/camera1_left/config"));

  ASSERT_TRUE(send(1, "goto 2", "site2"));
  ASSERT_TRUE(other.waitFor(kGoto2));
  ASSERT_TRUE(send(1, "goto 3", "site1"));
  ASSERT_TRUE(line(0).waitFor(kGoto3));
  EXPECT_EQ(other.frames(), std::vector<std::string>{kGoto2});
  EXPECT_EQ(line(0).frames(), std::vector<std::string>{kGoto3});

  second.signal(SIGKILL);
  const auto will = watch_->on("ptzgate/site2/status");
  ASSERT_TRUE(will);
  EXPECT_EQ(will->payload, "offline");
  // The first goes on.
  ASSERT_TRUE(send(1, "goto 2", "site1"));
  EXPECT_TRUE(line(0).waitFor(kGoto2));
}

TEST_F(MqttGateTest, ACleanStopSaysOfflineAndExitsZero) {
  ASSERT_TRUE(startMqttGate());
  ASSERT_TRUE(send(1, "{\"hold\": \"left\"}"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  gate_->signal(SIGTERM);
  const auto offline = watch_->on("ptzgate/site1/status");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->payload, "offline");
  EXPECT_EQ(gate_->wait(10000ms), 0) << gate_->errors();
  EXPECT_TRUE(line(0).waitFor(kStop1));
  Subscriber later(broker_, kHome, "ptzgate/site1/status", dir_.path());
  const auto retained = later.on("ptzgate/site1/status");
  ASSERT_TRUE(retained);
  EXPECT_TRUE(retained->retained);
  EXPECT_EQ(retained->payload, "offline");
}

TEST_F(MqttGateTest, ARestartedBrokerGetsItAllAgain) {
  ASSERT_TRUE(startMqttGate());
  broker_.kill();
  watch_.reset();
  ASSERT_TRUE(broker_.start());
  watch_ = std::make_unique<Subscriber>(broker_, kHome, "#", dir_.path());
  ASSERT_TRUE(watch_->subscribed());
  // The broker kept nothing: the gateway says it all again once it is back.
  ASSERT_TRUE(online("ptzgate/site1"));
  EXPECT_TRUE(watch_->on("homeassistant/button/ptzgate-site1/camera2_stop/config"));
  EXPECT_TRUE(state(3, [](const json::object&) { return true; }));
  ASSERT_TRUE(send(1, "goto 3"));
  EXPECT_TRUE(line(0).waitFor(kGoto3));
}

TEST_F(MqttGateTest, WithoutABrokerAtStartItServesAndJoinsLater) {
  broker_.kill();
  watch_.reset();
  ASSERT_TRUE(startGate(mqttMember(broker_, kSite1, "site1")));
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras").status, 200);
  ASSERT_EQ(command(port_, 1, "goto 2").status, 200);
  ASSERT_TRUE(line(0).waitFor(kGoto2));
  ASSERT_TRUE(broker_.start());
  watch_ = std::make_unique<Subscriber>(broker_, kHome, "#", dir_.path());
  ASSERT_TRUE(watch_->subscribed());
  ASSERT_TRUE(online("ptzgate/site1"));
  ASSERT_TRUE(send(1, "goto 3"));
  EXPECT_TRUE(line(0).waitFor(kGoto3));
}

TEST_F(MqttGateTest, ABrokerThatHoldsOffStallsNeitherTheLinesNorTheEnd) {
  ASSERT_TRUE(startMqttGate());
  broker_.pause();
  // Every state change now waits for a broker that reads nothing; the cameras go on.
  for (std::size_t i = 0; i < 40; ++i) {
    ASSERT_EQ(command(port_, 3, i % 2 ? "goto 2" : "goto 3").status, 200) << i;
    ASSERT_TRUE(line(1).waitFrames(i + 1)) << i;
  }
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  // The orderly end does not wait for the broker's answer to "offline" past its bound.
  gate_->signal(SIGTERM);
  EXPECT_EQ(gate_->wait(10000ms), 0) << gate_->errors();
  EXPECT_TRUE(line(0).waitFor(kStop1));
  broker_.resume();
}

TEST_F(MqttGateTest, AWrongPasswordIsOneLineWithoutThePasswordAndRetries) {
  const std::string wrong = "not-the-password";
  ASSERT_TRUE(startGate(mqttMember(broker_, kSite1, "site1", wrong)));
  // Attempts at 0, 1, 3 and 7 s: the broker refuses each.
  const auto deadline = Clock::now() + 20s;
  auto refusals = [&] {
    const std::string log = broker_.log();
    const std::string refused = "disconnected, not authorised";
    std::size_t n = 0;
    for (auto at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++n;
    return n;
  };
  while (refusals() < 3 && Clock::now() < deadline) line(0).waitFrames(1, 200ms);
  EXPECT_GE(refusals(), 3u) << broker_.log();
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras").status, 200);
  gate_->signal(SIGTERM);
  EXPECT_EQ(gate_->wait(10000ms), 0);
  const std::string errors = gate_->errors();
  // One line for the refusal, however often it was tried, beside the start's and the stop's.
  const std::string refused = "refused the login as 'gate1'";
  const auto first = errors.find(refused);
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(refused, first + 1), std::string::npos) << errors;
  EXPECT_EQ(errors.find(wrong), std::string::npos) << errors;
}

TEST_F(MqttGateTest, RetainedLeftoversOfCamerasNoLongerConfiguredAreTakenAway) {
  const std::string gone = "homeassistant/button/ptzgate-site1/camera9_left/config";
  ASSERT_TRUE(broker_.publish(kHome, gone, "{\"name\": \"old\"}", 1, true));
  ASSERT_TRUE(broker_.publish(kHome, "ptzgate/site1/camera/9/state", "{\"id\": 9}", 1, true));
  // Another gateway's are not this one's business.
  const std::string others = "homeassistant/button/ptzgate-site2/camera9_left/config";
  ASSERT_TRUE(broker_.publish(kHome, others, "{\"name\": \"theirs\"}", 1, true));
  // A retained command would move the camera again at every connect: refused and taken away.
  const std::string command = "ptzgate/site1/camera/1/command";
  ASSERT_TRUE(broker_.publish(kHome, command, "left", 1, true));
  ASSERT_TRUE(startMqttGate());
  const auto refused =
      watch_->ever([](const Received& r) { return r.topic == "ptzgate/site1/camera/1/error"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(text(payloadJson(*refused), "status"), "bad_request");
  EXPECT_TRUE(
      watch_->ever([&](const Received& r) { return r.topic == command && r.payload.empty(); }));
  EXPECT_TRUE(
      watch_->ever([&](const Received& r) { return r.topic == gone && r.payload.empty(); }));
  EXPECT_TRUE(watch_->ever([&](const Received& r) {
    return r.topic == "ptzgate/site1/camera/9/state" && r.payload.empty();
  }));
  // What a new subscriber finds retained: this gateway's cameras only, and the other's config.
  const std::set<std::string> retained = retainedTopics();
  EXPECT_FALSE(retained.count(gone));
  EXPECT_FALSE(retained.count("ptzgate/site1/camera/9/state"));
  EXPECT_FALSE(retained.count(command));
  EXPECT_TRUE(retained.count(others));
  EXPECT_TRUE(retained.count("ptzgate/site1/camera/1/state"));
  EXPECT_TRUE(retained.count("homeassistant/button/ptzgate-site1/camera3_zoom-tele/config"));

  // The refused command sent nothing: the first frame is the next good command's.
  ASSERT_TRUE(send(1, "goto 3"));
  ASSERT_TRUE(line(0).waitFrames(1));
  EXPECT_EQ(line(0).frames(), std::vector<std::string>{kGoto3});

  // Home Assistant back after a restart of its own: every config again.
  ASSERT_TRUE(broker_.publish(kHome, "homeassistant/status", "online"));
  EXPECT_TRUE(watch_->until([](const Received& r) {
    return r.topic == "homeassistant/button/ptzgate-site1/camera1_left/config" && !r.retained &&
           !r.payload.empty();
  }));
}

// A reread configuration keeps the broker's connection: a camera added is announced and takes
// commands, one removed leaves nothing retained, one renamed is renamed in Home Assistant, and
// a changed "mqtt" member waits for the next start.
TEST_F(MqttGateTest, AReloadAnnouncesCamerasAddedAndTakesAwayThoseRemoved) {
  ASSERT_TRUE(startMqttGate());
  auto config = [](const std::string& camera, const std::string& entity) {
    return "homeassistant/" + entity.substr(0, entity.find('/')) + "/ptzgate-site1/camera" +
           camera + "_" + entity.substr(entity.find('/') + 1) + "/config";
  };
  ASSERT_TRUE(watch_->ever([&](const Received& r) {
    return r.topic == config("2", "button/left") && !r.payload.empty();
  }));
  ASSERT_TRUE(
      watch_->ever([&](const Received& r) { return r.topic == "ptzgate/site1/camera/2/state"; }));

  std::string mqtt = mqttMember(broker_, kSite1, "site1");
  mqtt.replace(mqtt.find("\"ptzgate/site1\""), 15, "\"ptzgate/elsewhere\"");
  std::ofstream(dir_.path() + "/gate.json")
      << "{\"listen\": \"127.0.0.1:0\", \"hold_ms\": 500, \"lines\": [{\"device\": \""
      << line(0).pty()
      << "\", \"cameras\": [{\"id\": 1, \"address\": 1, \"name\": \"gatehouse\"},"
         " {\"id\": 4, \"address\": 4}]}, {\"device\": \""
      << line(1).pty() << "\", \"cameras\": [{\"id\": 3, \"address\": 1}]}]" << mqtt << "}";
  gate_->signal(SIGHUP);

  EXPECT_TRUE(watch_->ever([&](const Received& r) {
    return r.topic == "ptzgate/site1/camera/2/state" && r.payload.empty();
  }));
  for (const char* entity : {"button/left", "button/stop", "button/zoom-tele"}) {
    EXPECT_TRUE(watch_->ever([&](const Received& r) {
      return r.topic == config("2", entity) && r.payload.empty();
    })) << entity;
    EXPECT_TRUE(watch_->ever([&](const Received& r) {
      return r.topic == config("4", entity) && !r.payload.empty();
    })) << entity;
  }
  EXPECT_TRUE(watch_->ever([&](const Received& r) {
    if (r.topic != config("1", "button/left")) return false;
    const json::object o = payloadJson(r);
    return o.contains("device") && text(o.at("device").as_object(), "name") == "gatehouse";
  }));
  EXPECT_TRUE(state(4, [](const json::object& s) { return s.at("line_ok").as_bool(); }));
  // The new camera answers on the topics the gateway started with.
  ASSERT_TRUE(send(4, "goto 3"));
  EXPECT_TRUE(line(0).waitFor("FF 04 00 07 00 03 0E")) << testing::PrintToString(line(0).frames());

  // What a new subscriber finds retained: camera 4, and nothing of camera 2.
  const std::set<std::string> retained = retainedTopics();
  EXPECT_TRUE(retained.count("ptzgate/site1/camera/4/state"));
  for (const std::string& topic : retained) {
    EXPECT_EQ(topic.find("camera/2/"), std::string::npos) << topic;
    EXPECT_EQ(topic.find("camera2_"), std::string::npos) << topic;
    EXPECT_EQ(topic.find("elsewhere"), std::string::npos) << topic;
  }
  // The connection lasted: no "offline" in between.
  for (const Received& r : watch_->messages())
    EXPECT_FALSE(r.topic == "ptzgate/site1/status" && r.payload == "offline");
  gate_->signal(SIGTERM);
  EXPECT_EQ(gate_->wait(10000ms), 0);
  const std::string log = gate_->errors();
  EXPECT_NE(log.find("mqtt at the next start"), std::string::npos) << log;
}

// A broker that sends a QoS 1 command again, as MQTT lets one do when it misses the
// acknowledgement: the same packet id, the duplicate flag set. mosquitto never does it on a
// working connection, so this one is a few lines of MQTT by hand.
class ResendingBroker {
 public:
  ResendingBroker() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {}
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Takes the gateway's login and subscriptions, then sends each of `commands` (topic, payload,
  // packet id, how often) and reads on until the gateway goes.
  void serve(std::vector<std::tuple<std::string, std::string, uint16_t, int>> commands) {
    thread_ = std::thread([this, commands] {
      boost::system::error_code ec;
      tcp::socket& socket = socket_;
      acceptor_.accept(socket, ec);
      if (ec) return;
      peer_ = socket.native_handle();
      boundReads(socket, 10000ms);
      auto packet = [&](uint8_t& type, std::string& body) {
        uint8_t head = 0;
        if (net::read(socket, net::buffer(&head, 1), ec) != 1) return false;
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
          uint8_t b = 0;
          if (net::read(socket, net::buffer(&b, 1), ec) != 1) return false;
          length |= std::size_t(b & 0x7F) << shift;
          if (!(b & 0x80)) break;
        }
        body.resize(length);
        if (length && net::read(socket, net::buffer(body), ec) != length) return false;
        type = head >> 4;
        return true;
      };
      uint8_t type = 0;
      std::string body;
      if (!packet(type, body) || type != 1) return;  // CONNECT
      net::write(socket, net::buffer(std::string("\x20\x02\x00\x00", 4)), ec);
      // The subscriptions, each answered as granted at QoS 1; the first is the commands'.
      while (packet(type, body) && type != 8) {
      }
      auto suback = [&] {
        const std::string ack = {'\x90', '\x03', body[0], body[1], '\x01'};
        net::write(socket, net::buffer(ack), ec);
      };
      suback();
      for (const auto& [topic, payload, id, times] : commands)
        for (int i = 0; i < times; ++i) {
          std::string p;
          p += static_cast<char>(topic.size() >> 8);
          p += static_cast<char>(topic.size() & 0xFF);
          p += topic;
          p += static_cast<char>(id >> 8);
          p += static_cast<char>(id & 0xFF);
          p += payload;
          // PUBLISH at QoS 1, with the duplicate flag on every copy after the first.
          std::string out(1, static_cast<char>(i == 0 ? 0x32 : 0x3A));
          out += static_cast<char>(p.size());
          out += p;
          net::write(socket, net::buffer(out), ec);
        }
      while (packet(type, body)) {
        if (type == 8) suback();
      }
    });
  }
  ~ResendingBroker() {
    // Ends the accept or the reads of the broker's thread (the gateway may still be connected;
    // a connection taken just now ends at the reads' bound).
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (const int peer = peer_; peer >= 0) ::shutdown(peer, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
  std::atomic<int> peer_{-1};  // the accepted connection's descriptor, for the destructor
  std::thread thread_;
};

TEST_F(GateTest, AQos1CommandDeliveredTwiceMovesTheCameraOnce) {
  ResendingBroker broker;
  const std::string command = "ptzgate/site1/camera/1/command";
  broker.serve({{command, "goto 3", 5, 2}, {command, "goto 2", 7, 1}, {command, "goto 4", 8, 1}});
  ASSERT_TRUE(
      startGate(", \"mqtt\": {\"url\": \"mqtt://127.0.0.1:" + std::to_string(broker.port()) +
                "\", \"client_id\": \"ptzgate-site1\", \"topic\": \"ptzgate/site1\"}"));
  // The last go-to comes last (a stop would take the place of go-tos still waiting): everything
  // before it is on the line by then.
  const std::string goto4 = "FF 01 00 07 00 04 0C";
  ASSERT_TRUE(line(0).waitFor(goto4)) << testing::PrintToString(line(0).frames());
  EXPECT_EQ(line(0).frames(),
            (std::vector<std::string>{"FF 01 00 07 00 03 0B", "FF 01 00 07 00 02 0A", goto4}));
}

}  // namespace
}  // namespace gate_testing
