// The MQTT front end's figures, measured side by side in one run against Debian's mosquitto,
// on pseudo-terminals whose far end this program reads itself:
//   1. an MQTT hold published -> the first byte on an idle line, against a WebSocket hold on
//      the same gateway and line, alternately; and the release's stop on the idle line;
//   2. 8 gateways x 16 cameras on one broker, 100 commands a second over MQTT: a stop published
//      -> its whole stop frame on the line, against the idle line's, and the broker's and the
//      gateways' processor time.
// Usage: mqtt_bench [ROUNDS] (default 15; medians and ratios are printed as a Markdown table).
#include <mosquitto.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "gate_bench_support.h"
#include "gate_fixture.h"
#include "mosquitto_broker.h"
#include "pty_line.h"

namespace {

using namespace gate_testing;
using namespace gate_bench;
using mqtt_testing::BrokerUser;
using mqtt_testing::MosquittoBroker;
using tools_testing::Pty;
using Ms = std::chrono::duration<double, std::milli>;

const BrokerUser kGateUser{"gate", "gate-secret", {"ptzgate/#", "homeassistant/#"}};
const BrokerUser kBenchUser{"bench", "bench-secret", {"#"}};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mqtt_bench: %s\n", what);
  exit(1);
}

// The commands' publisher, as a program of the site's would be: libmosquitto on its own
// thread, with Nagle's delay off.
class Publisher {
 public:
  explicit Publisher(uint16_t port) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_username_pw_set(mosq_, kBenchUser.name.c_str(), kBenchUser.password.c_str());
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
      fail("the publisher cannot reach the broker");
  }
  ~Publisher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  void publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
  }

 private:
  struct mosquitto* mosq_;
};

std::string mqttMember(const MosquittoBroker& broker, const std::string& site) {
  return ", \"mqtt\": {\"url\": \"" + broker.url() + "\", \"username\": \"" + kGateUser.name +
         "\", \"password\": \"" + kGateUser.password + "\", \"client_id\": \"ptzgate-" + site +
         "\", \"topic\": \"ptzgate/" + site + "\", \"discovery_prefix\": \"homeassistant\"}";
}

std::string commandTopic(const std::string& site, int camera) {
  return "ptzgate/" + site + "/camera/" + std::to_string(camera) + "/command";
}

// Until `site` is "online" on the broker: the gateway is connected and subscribed.
void waitOnline(const MosquittoBroker& broker, const std::string& dir, const std::string& site) {
  mqtt_testing::Subscriber status(broker, kBenchUser, "ptzgate/" + site + "/status", dir);
  if (!status.until([](const mqtt_testing::Received& r) { return r.payload == "online"; }, 20000ms))
    fail("a gateway did not come online");
}

// What a line received, with the time each read returned, read all the while by its thread.
class LineWatch {
 public:
  LineWatch()
      : reader_([this] {
          while (running_) {
            const std::string got = pty_.read(20ms);
            if (got.empty()) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_ += got;
            reads_.push_back({bytes_.size(), Clock::now()});
          }
        }) {}
  ~LineWatch() {
    running_ = false;
    reader_.join();
  }
  const std::string& path() const { return pty_.path; }
  std::size_t received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
  }
  // When `frame` was complete on the line past byte `from`, or nothing within `bound`.
  std::optional<Clock::time_point> waitFrame(const std::string& frame, std::size_t from,
                                             std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = bytes_.find(frame, from);
        if (at != std::string::npos)
          for (const auto& [end, time] : reads_)
            if (end >= at + frame.size()) return time;
      }
      std::this_thread::sleep_for(1ms);  // the reader thread records; this only looks
    }
    return std::nullopt;
  }

 private:
  Pty pty_;
  std::mutex mutex_;
  std::string bytes_;
  std::vector<std::pair<std::size_t, Clock::time_point>> reads_;
  std::atomic<bool> running_{true};
  std::thread reader_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  testing_support::ScratchDir dir;
  MosquittoBroker broker(dir.path(), {kGateUser, kBenchUser});
  if (!broker.start()) fail("mosquitto did not start");
  Publisher publisher(broker.port());
  const std::string left1 = bytes({0xFF, 1, 0, 4, 0x31, 0x31, 0x67});

  // 1. An MQTT hold -> first byte, against a WebSocket hold -> first byte, alternately.
  std::vector<double> mqttMs, wsMs, idleStopMs;
  {
    Pty pty;
    Gate gate(dir.path(), lineJson(pty.path, 1, 1), 500, mqttMember(broker, "one"), "one");
    waitOnline(broker, dir.path(), "one");
    WsClient ws;
    if (!ws.connect(gate.port)) fail("no WebSocket");
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      publisher.publish(commandTopic("one", 1), "{\"hold\": \"left\"}");
      if (pty.read(5000ms).empty()) fail("the MQTT hold sent nothing");
      mqttMs.push_back(Ms(Clock::now() - start).count());
      // The stop on an idle line, from a line at rest: the yardstick of the stop under load.
      std::this_thread::sleep_for(100ms);
      pty.pending.clear();
      start = Clock::now();
      publisher.publish(commandTopic("one", 1), "{\"release\": true}");
      const auto stopped = pty.waitFrame(stopFrame(1), 5000ms);
      if (!stopped) fail("the MQTT release sent no stop");
      idleStopMs.push_back(Ms(*stopped - start).count());
      pty.drain();

      start = Clock::now();
      ws.send(hold(1, "left"));
      if (pty.read(5000ms).empty()) fail("the WebSocket hold sent nothing");
      wsMs.push_back(Ms(Clock::now() - start).count());
      ws.send(release(1));
      if (!pty.waitFrame(stopFrame(1), 5000ms)) fail("the WebSocket release sent no stop");
      pty.drain();
    }
  }

  // 2. 8 gateways x 16 cameras; cameras 1 to 15 of each take 100 commands a second in all
  //    (holds of changing moves, a release now and then); camera 16 of each is moved and stopped
  //    by the measurement.
  constexpr int kGateways = 8;
  constexpr int kCameras = 16;
  std::vector<double> stopMs;
  double brokerCpu = 0, gatewaysCpu = 0, seconds = 0, framesPerLine = 0;
  std::size_t commandsSent = 0;
  {
    std::vector<std::unique_ptr<LineWatch>> lines;
    std::vector<std::unique_ptr<Gate>> gates;
    for (int g = 0; g < kGateways; ++g) {
      lines.push_back(std::make_unique<LineWatch>());
      const std::string site = "s" + std::to_string(g + 1);
      gates.push_back(std::make_unique<Gate>(dir.path(),
                                             lineJson(lines.back()->path(), kCameras, 1), 500,
                                             mqttMember(broker, site), site));
    }
    for (int g = 0; g < kGateways; ++g) waitOnline(broker, dir.path(), "s" + std::to_string(g + 1));

    std::atomic<bool> running{true};
    std::atomic<std::size_t> sent{0};
    std::thread load([&] {
      std::mt19937 random(1);
      const char* moves[] = {"left", "right", "up", "down", "up-left", "down-right", "zoom-tele"};
      auto next = Clock::now();
      while (running) {
        const int g = static_cast<int>(random() % kGateways);
        const int camera = 1 + static_cast<int>(random() % (kCameras - 1));
        const std::string site = "s" + std::to_string(g + 1);
        publisher.publish(commandTopic(site, camera),
                          random() % 8 == 0
                              ? std::string("{\"release\": true}")
                              : "{\"hold\": \"" + std::string(moves[random() % 7]) + "\"}");
        ++sent;
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
    std::this_thread::sleep_for(1s);  // the load is in full swing

    std::vector<std::size_t> bytes0;
    for (auto& line : lines) bytes0.push_back(line->received());
    std::vector<double> cpu0;
    cpu0.push_back(cpuSeconds(broker.pid()));
    for (auto& gate : gates) cpu0.push_back(cpuSeconds(gate->process->pid()));
    const std::size_t sent0 = sent;
    const auto t0 = Clock::now();
    const std::string left16 = bytes({0xFF, kCameras, 0, 4, 0x31, 0x31, 0x66 + kCameras});
    for (int r = 0; r < 2 * rounds; ++r) {
      const int g = r % kGateways;
      const std::string site = "s" + std::to_string(g + 1);
      std::size_t from = lines[g]->received();
      publisher.publish(commandTopic(site, kCameras), "left");
      if (!lines[g]->waitFrame(left16, from, 5000ms)) fail("camera 16 did not move");
      // Past the move's own frame time: the line is busy with the load's frames only.
      std::this_thread::sleep_for(100ms);
      from = lines[g]->received();
      const auto start = Clock::now();
      publisher.publish(commandTopic(site, kCameras), "stop");
      const auto stopped = lines[g]->waitFrame(stopFrame(kCameras), from, 5000ms);
      if (!stopped) fail("a stop did not reach its line");
      stopMs.push_back(Ms(*stopped - start).count());
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    commandsSent = sent - sent0;
    for (int g = 0; g < kGateways; ++g)
      framesPerLine +=
          static_cast<double>(lines[g]->received() - bytes0[g]) / 7.0 / seconds / kGateways;
    brokerCpu = 100.0 * (cpuSeconds(broker.pid()) - cpu0[0]) / seconds;
    for (int g = 0; g < kGateways; ++g)
      gatewaysCpu += 100.0 * (cpuSeconds(gates[g]->process->pid()) - cpu0[g + 1]) / seconds;
    running = false;
    load.join();
  }

  std::printf("| figure | median | ratio |\n|---|---|---|\n");
  std::printf(
      "| MQTT hold published -> first byte, idle line (%d rounds) | %.2f ms | %.2f of the "
      "WebSocket's |\n",
      rounds, median(mqttMs), median(mqttMs) / median(wsMs));
  std::printf("| WebSocket hold -> first byte, same gateway and line | %.2f ms | 1 |\n",
              median(wsMs));
  std::printf("| MQTT release -> its stop frame, idle line | %.2f ms | 1 |\n", median(idleStopMs));
  std::printf(
      "| stop published -> its stop frame, 8 gateways x 16 cameras, %.0f commands/s "
      "(%zu stops) | %.2f ms (max %.2f) | %.2f of the idle line's; %.2f frame times |\n",
      static_cast<double>(commandsSent) / seconds, stopMs.size(), median(stopMs),
      *std::max_element(stopMs.begin(), stopMs.end()), median(stopMs) / median(idleStopMs),
      median(stopMs) / Ms(kFrameTime).count());
  std::printf("| frames on each line meanwhile | %.1f a second | %.2f of the limit %.1f/s |\n",
              framesPerLine, framesPerLine * Ms(kFrameTime).count() / 1000.0,
              1000.0 / Ms(kFrameTime).count());
  std::printf("| broker processor time | %.1f %% of one core | |\n", brokerCpu);
  std::printf("| 8 gateways' processor time | %.1f %% of one core in all | %.2f %% each |\n",
              gatewaysCpu, gatewaysCpu / kGateways);
  return 0;
}
