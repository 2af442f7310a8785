// The gateway's MQTT client against Debian's mosquitto: it logs in, takes messages, leaves its
// will or its goodbye, and keeps trying a broker that is absent, restarts or holds off, all
// without ever holding up the loop it shares with the lines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "mosquitto_broker.h"
#include "ptzgate/mqtt/client.h"

namespace ptzgate {
namespace {

using namespace std::chrono_literals;
using mqtt_testing::BrokerUser;
using mqtt_testing::MosquittoBroker;
using mqtt_testing::Subscriber;

const BrokerUser kGate{"gate", "gate-secret", {"ptzgate/site1/#"}};
const BrokerUser kWatcher{"ha", "ha-secret", {"#"}};

// The loop as the gateway runs it, with a ticker every 10 ms: the longest gap between two ticks
// is how long anything held the loop up.
class LoopUnderTest {
 public:
  LoopUnderTest() : ticker_(io_) { tick(); }
  asio::io_context& io() { return io_; }

  template <typename Done>
  bool runUntil(Done done, std::chrono::milliseconds bound) {
    const auto deadline = ptztools::Clock::now() + bound;
    // Only the loop's own time counts: the test's blocking calls in between are not its.
    last_ = ptztools::Clock::now();
    while (!done()) {
      if (ptztools::Clock::now() >= deadline) return false;
      io_.run_for(10ms);
    }
    return true;
  }
  void runFor(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
  }
  // The longest the loop went without a tick since the last call.
  std::chrono::milliseconds longestGap() {
    auto gap = longest_;
    longest_ = 0ms;
    return gap;
  }

 private:
  void tick() {
    const auto now = ptztools::Clock::now();
    if (last_ != ptztools::Clock::time_point{})
      longest_ =
          std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
    last_ = now;
    ticker_.expires_after(10ms);
    ticker_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) tick();
    });
  }
  asio::io_context io_;
  ptztools::Timer ticker_;
  ptztools::Clock::time_point last_{};
  std::chrono::milliseconds longest_{0};
};

MqttConfig configFor(uint16_t port, const BrokerUser& user) {
  MqttConfig config;
  config.url = "mqtt://127.0.0.1:" + std::to_string(port);
  config.host = "127.0.0.1";
  config.port = port;
  config.username = user.name;
  config.password = user.password;
  config.clientId = "ptzgate-site1";
  config.topic = "ptzgate/site1";
  return config;
}

class MqttClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<MqttClient> client(const MqttConfig& config) {
    auto c = std::make_unique<MqttClient>(
        loop_.io(), config, MqttClient::Retained{"ptzgate/site1/status", "vanished"},
        MqttClient::Events{[this] { ++connects_; },
                           [this](const MqttMessage& m) { messages_.push_back(m); },
                           [this] { ++losses_; }});
    std::string error;
    EXPECT_TRUE(c->start(error)) << error;
    return c;
  }
  bool connected(int count, std::chrono::milliseconds bound = 10000ms) {
    return loop_.runUntil([&] { return connects_ >= count; }, bound);
  }

  testing_support::ScratchDir dir_;
  LoopUnderTest loop_;
  int connects_ = 0;
  int losses_ = 0;
  std::vector<MqttMessage> messages_;
};

TEST_F(MqttClientTest, LogsInTakesMessagesAndPublishes) {
  MosquittoBroker broker(dir_.path(), {kGate, kWatcher});
  ASSERT_TRUE(broker.start());
  Subscriber watch(broker, kWatcher, "ptzgate/site1/#", dir_.path());
  ASSERT_TRUE(watch.subscribed());
  auto c = client(configFor(broker.port(), kGate));
  ASSERT_TRUE(connected(1));
  EXPECT_TRUE(c->ready());
  ASSERT_TRUE(c->subscribe("ptzgate/site1/camera/+/command", 1));
  loop_.runFor(200ms);  // the subscription's answer

  ASSERT_TRUE(broker.publish(kWatcher, "ptzgate/site1/camera/3/command", "goto 3"));
  ASSERT_TRUE(loop_.runUntil([&] { return !messages_.empty(); }, 10000ms));
  EXPECT_EQ(messages_[0].topic, "ptzgate/site1/camera/3/command");
  EXPECT_EQ(messages_[0].payload, "goto 3");
  EXPECT_EQ(messages_[0].qos, 1);
  EXPECT_FALSE(messages_[0].retain);

  ASSERT_TRUE(c->publish("ptzgate/site1/camera/3/state", "{\"id\":3}", 1, true));
  loop_.runFor(100ms);
  const auto state = watch.on("ptzgate/site1/camera/3/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->payload, "{\"id\":3}");
  // Outside its ACL the broker drops what the gateway publishes: nothing of it arrives.
  EXPECT_TRUE(c->publish("other/topic", "x", 1, false));
}

TEST_F(MqttClientTest, AVanishedClientLeavesItsWillAndAStoppedOneItsGoodbye) {
  MosquittoBroker broker(dir_.path(), {kGate, kWatcher});
  ASSERT_TRUE(broker.start());
  Subscriber watch(broker, kWatcher, "ptzgate/site1/status", dir_.path());
  ASSERT_TRUE(watch.subscribed());
  {
    auto c = client(configFor(broker.port(), kGate));
    ASSERT_TRUE(connected(1));
    // Gone without a DISCONNECT, as a killed process leaves its socket.
  }
  const auto will = watch.on("ptzgate/site1/status");
  ASSERT_TRUE(will);
  EXPECT_EQ(will->payload, "vanished");

  auto c = client(configFor(broker.port(), kGate));
  ASSERT_TRUE(connected(2));
  bool done = false;
  c->stop({"ptzgate/site1/status", "offline"}, [&] { done = true; });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }, 5000ms));
  const auto goodbye = watch.on("ptzgate/site1/status");
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->payload, "offline");
  // The clean end leaves no will behind it.
  EXPECT_FALSE(watch.on("ptzgate/site1/status", 1500ms));
  // A new subscriber finds "offline" retained.
  Subscriber later(broker, kWatcher, "ptzgate/site1/status", dir_.path());
  const auto retained = later.on("ptzgate/site1/status");
  ASSERT_TRUE(retained);
  EXPECT_TRUE(retained->retained);
  EXPECT_EQ(retained->payload, "offline");
}

TEST_F(MqttClientTest, KeepsTryingABrokerThatIsAbsentOrRestartsWithoutHoldingTheLoop) {
  MosquittoBroker broker(dir_.path(), {kGate, kWatcher});
  auto c = client(configFor(broker.port(), kGate));
  loop_.runFor(1500ms);
  EXPECT_EQ(connects_, 0);
  ASSERT_TRUE(broker.start());
  // The attempts after 1 s, 2 s, 4 s ...: one comes within a few seconds of the start.
  ASSERT_TRUE(connected(1, 20000ms));
  broker.kill();
  ASSERT_TRUE(loop_.runUntil([&] { return losses_ == 1; }, 30000ms));
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(connected(2, 40000ms));
  EXPECT_LT(loop_.longestGap(), 200ms);
}

TEST_F(MqttClientTest, ABrokerThatNeverAnswersIsDroppedAndTriedAgain) {
  // A listening socket nobody serves: the connection opens and the login goes unanswered.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 8), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
  auto c = client(configFor(ntohs(a.sin_port), kGate));
  loop_.runFor(MqttClient::kConnectBound + 3s);
  EXPECT_EQ(connects_, 0);
  EXPECT_FALSE(c->ready());
  EXPECT_FALSE(c->publish("ptzgate/site1/status", "online", 1, true));
  EXPECT_LT(loop_.longestGap(), 200ms);
  bool done = false;
  c->stop({"ptzgate/site1/status", "offline"}, [&] { done = true; });
  EXPECT_TRUE(loop_.runUntil([&] { return done; }, 1000ms));
  close(s);
}

TEST_F(MqttClientTest, OverTlsTheBrokersCertificateIsChecked) {
  const mqtt_testing::TestCertificates site(dir_.path(), "site");
  const mqtt_testing::TestCertificates stranger(dir_.path(), "stranger");
  ASSERT_TRUE(site.ok && stranger.ok);
  MosquittoBroker broker(dir_.path(), {kGate}, &site);
  ASSERT_TRUE(broker.start());
  MqttConfig config = configFor(broker.port(), kGate);
  config.tls = true;
  config.host = "localhost";  // the name the certificate gives
  config.ca = site.ca;
  auto trusted = client(config);
  ASSERT_TRUE(connected(1));
  bool done = false;
  trusted->stop({"ptzgate/site1/status", "offline"}, [&] { done = true; });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }, 5000ms));

  // Signed by a CA the configuration does not name: never logged in.
  config.ca = stranger.ca;
  auto wary = client(config);
  loop_.runFor(3000ms);
  EXPECT_EQ(connects_, 1);
  EXPECT_FALSE(wary->ready());
  // Nor under another name than the certificate's.
  config.ca = site.ca;
  config.host = "127.0.0.1";
  auto misnamed = client(config);
  loop_.runFor(3000ms);
  EXPECT_EQ(connects_, 1);

  config.ca = dir_.path() + "/missing.pem";
  MqttClient unusable(loop_.io(), config, {"ptzgate/site1/status", "vanished"}, {});
  std::string error;
  EXPECT_FALSE(unusable.start(error));
  EXPECT_NE(error.find("mqtt.ca: " + config.ca + ": cannot be used"), std::string::npos) << error;
}

TEST(MqttClientRetry, BacksOffToThirtySeconds) {
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (unsigned i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(MqttClient::retryDelay(i).count(), expected[i]) << i;
  EXPECT_EQ(MqttClient::retryDelay(1000).count(), 30);
}

}  // namespace
}  // namespace ptzgate
