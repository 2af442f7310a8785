// The WebSocket's messages as a page sends them: holds re-armed without new frames, the deadman
// that stops a hold no longer repeated, a dropped connection stopping what it held, the operator
// lock between two pages, an admin taking a camera over, a page told only of the cameras it
// watches, and a gateway of ten thousand cameras greeting a page in messages of bounded size.
#include <signal.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "gate_fixture.h"
#include "ptzgate/camera_json.h"
#include "ptzgate/server.h"
#include "service_fixture.h"

namespace gate_testing {
namespace {

TEST_F(GateTest, AHoldIsReArmedWithoutNewFramesAndTheReleaseStops) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 400"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  EXPECT_EQ(ws.hello()->at("hold_ms").as_int64(), 400);
  EXPECT_EQ(ws.hello()->at("cameras").as_array().size(), 3u);
  ws.send(hold(1, "left"));
  const auto frame = ws.nextOfType("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(text(*frame, "frame"), kLeft1);
  EXPECT_EQ(text(*frame, "text"), "pan left 49");
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  for (int i = 0; i < 5; ++i) ws.send(hold(1, "left"));
  const auto held = ws.until([](const json::object& m) {
    return text(m, "type") == "state" && !m.at("camera").at("holder").is_null();
  });
  ASSERT_TRUE(held);
  EXPECT_EQ(std::string(held->at("camera").at("holder").as_string()).rfind("local (connection ", 0),
            0u);
  ws.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, kStop1}));
  // A change of move is sent at once, and the speed with it when it differs.
  ws.send(json::object{{"camera", 1}, {"hold", "right"}, {"speed", json::array{100, 100}}});
  ASSERT_TRUE(line(0).waitFor("FF 01 00 02 3F 3F 81"));
  ws.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
}

TEST_F(GateTest, TheDeadmanStopsAHoldThatIsNotRepeated) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 300"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(3, "up"));
  const auto moved = line(1).waitFor("FF 01 00 08 31 31 6B");
  ASSERT_TRUE(moved);
  const auto stopped = line(1).waitFor(kStop1, 5000ms);
  ASSERT_TRUE(stopped);
  EXPECT_GE(line(1).arrival(*stopped) - line(1).arrival(*moved), 250ms);
  const std::string metrics = request(port_, http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("ptzgate_deadman_stops_total 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("ptzgate_frames_written_total{line=\"" + line(1).pty() + "\"} 2"),
            std::string::npos)
      << metrics;
}

TEST_F(GateTest, AConnectionThatDropsStopsWhatItHoldsAtOnce) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(1, "left"));
  ws.send(hold(3, "zoom-wide"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  ASSERT_TRUE(line(1).waitFor("FF 01 00 40 00 00 41"));
  ws.drop();
  // Long before the deadman's 20 s.
  EXPECT_TRUE(line(0).waitFor(kStop1, 3000ms));
  EXPECT_TRUE(line(1).waitFor(kStop1, 3000ms));
}

TEST_F(GateTest, AHeldCameraRefusesOtherOperatorsUntilReleased) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000" + kUsers));
  const Headers ops = {{"Authorization", "Bearer " + kOpsToken}};
  const Headers guard = {{"Authorization", "Bearer " + kGuardToken}};
  WsClient a, b;
  ASSERT_TRUE(a.connect(port_, ops));
  ASSERT_TRUE(b.connect(port_, guard));
  a.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  for (const char* refused : {"right", "goto 1", "tour 1:50:50:1", "speed 1 1"}) {
    const HttpResult r = command(port_, 1, refused, guard);
    EXPECT_EQ(r.status, 409) << refused;
    EXPECT_NE(r.body.find("held by ops (connection "), std::string::npos) << r.body;
  }
  // Storing a preset is an admin's, held camera or not.
  EXPECT_EQ(command(port_, 1, "set-preset 1", guard).status, 403);
  b.send(hold(1, "right"));
  const auto error = b.nextOfType("error");
  ASSERT_TRUE(error);
  EXPECT_NE(text(*error, "message").find("held by ops"), std::string::npos);
  b.send(release(1));
  ASSERT_TRUE(b.nextOfType("error"));
  // Others' cameras stay free.
  EXPECT_EQ(command(port_, 2, "left", guard).status, 200);
  ASSERT_TRUE(line(0).waitFor("FF 02 00 04 31 31 68"));  // a stop replaces a move still waiting
  EXPECT_EQ(command(port_, 2, "stop", guard).status, 200);
  a.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_EQ(command(port_, 1, "right", guard).status, 200);
  ASSERT_TRUE(line(0).waitFor(kRight1));
  EXPECT_EQ(command(port_, 1, "stop", guard).status, 200);
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, "FF 02 00 04 31 31 68", kStop2,
                                                        kStop1, kRight1, kStop1}));
}

TEST_F(GateTest, AnAdminTakesAHeldCameraOverAndTheDisplacedHolderIsToldAndRefused) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 1000" + kRoles));
  WsClient ops, boss;
  ASSERT_TRUE(ops.connect(port_, kOps));
  ASSERT_TRUE(boss.connect(port_, kBoss));
  ops.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  const std::string take = "/api/v1/cameras/1/take";
  EXPECT_EQ(request(port_, http::verb::post, take, "", kEye).status, 403);
  EXPECT_EQ(request(port_, http::verb::post, take, "", kOps).status, 403);

  boss.send(json::object{{"camera", 1}, {"take", true}});
  ASSERT_TRUE(line(0).waitFor(kStop1));
  // The displaced page learns who holds the camera now, and its re-sends move nothing.
  const auto taken = ops.until([](const json::object& m) {
    const json::value* camera = m.if_contains("camera");
    return text(m, "type") == "state" && camera && camera->is_object() &&
           text(camera->as_object(), "holder").rfind("boss", 0) == 0;
  });
  ASSERT_TRUE(taken);
  for (const char* move : {"left", "right"}) {
    ops.send(hold(1, move));
    const auto error = ops.nextOfType("error");
    ASSERT_TRUE(error) << move;
    EXPECT_NE(text(*error, "message").find("held by boss"), std::string::npos) << move;
  }
  EXPECT_EQ(command(port_, 1, "goto 2", kOps).status, 409);
  // The camera is the admin's to move now; over REST too, on a camera held on a socket.
  boss.send(hold(1, "right"));
  ASSERT_TRUE(line(0).waitFor(kRight1));
  boss.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  ops.send(hold(3, "left"));
  ASSERT_TRUE(line(1).waitFor(kLeft1));
  EXPECT_EQ(request(port_, http::verb::post, "/api/v1/cameras/3/take", "", kBoss).status, 200);
  ASSERT_TRUE(line(1).waitFor(kStop1));
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, kStop1, kRight1, kStop1}));
}

// The camera of a message, for the checks below; 0 for one about no camera.
uint64_t cameraOf(const json::object& m) {
  const json::value* camera = m.if_contains("camera");
  if (camera == nullptr) return 0;
  if (camera->is_object()) return camera->at("id").to_number<uint64_t>();
  return camera->is_number() ? camera->to_number<uint64_t>() : 0;
}

TEST_F(GateTest, AConnectionIsToldOnlyOfTheCamerasItWatches) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000"));
  WsClient watcher, mover;
  ASSERT_TRUE(watcher.connect(port_));
  ASSERT_TRUE(mover.connect(port_));
  for (const char* bad : {R"({"watch": [99]})", R"({"watch": "some"})", R"({"watch": [-1]})",
                          R"({"watch": {"camera": 1}})"}) {
    watcher.send(std::string(bad));
    const auto error = watcher.nextOfType("error");
    ASSERT_TRUE(error) << bad;
    EXPECT_NE(text(*error, "message")
                  .find(std::string(bad).find("99") != std::string::npos ? "no camera 99"
                                                                         : "a list of camera ids"),
              std::string::npos)
        << bad;
  }
  watcher.send(json::object{{"watch", json::array{3}}});
  const auto watching = watcher.nextOfType("watching");
  ASSERT_TRUE(watching);
  EXPECT_EQ(watching->at("cameras"), (json::array{3}));
  // Camera 1 moves and stops, then camera 3 moves: the watcher hears of camera 3 alone.
  mover.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  mover.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  mover.send(hold(3, "up"));
  ASSERT_TRUE(line(1).waitFor("FF 01 00 08 31 31 6B"));
  const auto frame3 = watcher.until([](const json::object& m) {
    EXPECT_NE(cameraOf(m), 1u) << json::serialize(m);
    return text(m, "type") == "frame";
  });
  ASSERT_TRUE(frame3);
  EXPECT_EQ(cameraOf(*frame3), 3u);
  // Back to every camera: the ones it did not watch come first as they are now.
  watcher.send(json::object{{"watch", "all"}});
  ASSERT_TRUE(watcher.nextOfType("watching"));
  const auto state1 = watcher.until(
      [](const json::object& m) { return text(m, "type") == "state" && cameraOf(m) == 1; });
  ASSERT_TRUE(state1);
  EXPECT_EQ(text(state1->at("camera").as_object(), "last_frame"), kStop1);
  mover.send(release(3));
  ASSERT_TRUE(line(1).waitFor(kStop1));
}

}  // namespace
}  // namespace gate_testing

namespace service_testing {
namespace {

using gate_testing::text;
using gate_testing::WsClient;
namespace json = boost::json;

// Lines full of cameras, as a large site has them.
constexpr uint64_t kManyCameras = 10000;
constexpr uint32_t kAddressesPerLine = 256;
// No message may be longer (no camera or event here is by itself).
const std::size_t kMessageBound = ptzgate::ServerLimits{}.wsWriteBytes;

uint64_t cameraOf(const json::object& m) {
  const json::value& camera = m.at("camera");
  return camera.is_object() ? camera.at("id").to_number<uint64_t>() : camera.to_number<uint64_t>();
}

// kManyCameras cameras named "camera <id>", 256 to a line (addresses 0 to 255), each line a
// pseudo-terminal of its own; the gateway's server in the test's process.
class ManyCamerasTest : public ServiceTest {
 protected:
  void startGateway() {
    startService([this](ptzgate::Config& c) {
      c.holdMs = 20000;
      c.lines.clear();
      for (uint64_t id = 1; id <= kManyCameras; ++id) {
        const auto address = static_cast<uint32_t>((id - 1) % kAddressesPerLine);
        if (address == 0) {
          ptzgate::LineConfig line;
          if (c.lines.empty()) {
            line.device = pty_.path;
          } else {
            ptys_.push_back(std::make_unique<tools_testing::Pty>());
            line.device = ptys_.back()->path;
          }
          c.lines.push_back(line);
        }
        ptzgate::CameraConfig camera;
        camera.id = id;
        camera.address = address;
        camera.name = "camera " + std::to_string(id);
        c.lines.back().cameras.push_back(camera);
      }
    });
    server_ = std::make_unique<ptzgate::Server>(io_, *service_, auth_, true, nullptr, limits_);
    std::string error;
    ASSERT_TRUE(server_->listen("127.0.0.1", 0, error)) << error;
  }
  uint16_t port() const { return server_->endpoint().port(); }

  // Runs the loop while `client` runs in a thread of its own, until it is done; `between` runs
  // on the loop's thread between the loop's turns.
  template <typename Client, typename Between>
  bool runClient(Client client, Between between) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      client();
      done = true;
    });
    const bool finished = runUntil(
        [&] {
          between();
          return done.load();
        },
        120s);
    thread.join();  // its reads give up within their bound once the loop no longer runs
    return finished;
  }

  void TearDown() override {
    if (server_) {
      bool closed = false;
      server_->close([&] { closed = true; });
      runUntil([&] { return closed; }, 10s);
      server_.reset();
    }
    ServiceTest::TearDown();
  }

  ptzgate::ServerLimits limits_;
  ptzgate::Auth auth_{{}};
  std::unique_ptr<ptzgate::Server> server_;
  std::vector<std::unique_ptr<tools_testing::Pty>> ptys_;  // the lines after the first
};

// The page learns of every camera, each as the REST API describes it, in messages none longer
// than the bound, and hears of no camera's event before the camera itself, though the last
// camera moves while the first page is all it has.
TEST_F(ManyCamerasTest, EveryCameraIsDescribedInBoundedMessagesBeforeItsEvents) {
  // The kernel takes a little of the greeting at a time: most of it is still to be written
  // when the last camera's events come.
  limits_.sendBufferBytes = 16 * 1024;
  startGateway();
  const uint64_t last = kManyCameras;
  std::promise<void> moved;
  std::atomic<bool> asked{false};
  std::map<uint64_t, json::object> described;
  std::optional<uint64_t> count;
  std::size_t largest = 0;
  std::vector<std::string> faults;
  bool more = true, sawState = false, sawFrame = false, sawResult = false;
  const auto look = [&](const json::object& m, const std::string& raw) {
    largest = std::max(largest, raw.size());
    const std::string type = text(m, "type");
    if (type == "hello" || type == "cameras") {
      if (type == "hello") count = m.at("camera_count").to_number<uint64_t>();
      for (const json::value& camera : m.at("cameras").as_array())
        described[camera.at("id").to_number<uint64_t>()] = camera.as_object();
      more = m.at("more").as_bool();
    } else if (type == "state" || type == "frame") {
      const uint64_t id = cameraOf(m);
      if (!described.count(id)) faults.push_back(type + " of camera " + std::to_string(id));
      if (id == last) (type == "state" ? sawState : sawFrame) = true;
    } else if (type == "result") {
      sawResult = cameraOf(m) == last && m.at("result").to_number<int>() == 0;
    } else {
      faults.push_back(raw);
    }
  };
  bool told = false;
  const bool ran = runClient(
      [&] {
        WsClient ws;
        if (!ws.connect(port())) return;
        look(*ws.hello(), ws.lastText());
        ws.send(json::object{{"camera", last}, {"command", "goto 1"}});
        asked = true;
        if (moved.get_future().wait_for(60s) != std::future_status::ready) return;
        while (more || !sawState || !sawFrame || !sawResult) {
          const auto m = ws.next();
          if (!m) return;
          look(*m, ws.lastText());
        }
      },
      [&] {
        // The go-to is on the line: its frame and the state it leaves wait in the hub.
        const auto& frame = service_->state(last)->lastFrame;
        if (!told && asked && frame && frame->hex == "FF 0F 00 07 00 01 17") {
          told = true;
          moved.set_value();
        }
      });
  ASSERT_TRUE(ran);
  ASSERT_TRUE(told) << "the go-to never went out";
  EXPECT_TRUE(faults.empty()) << faults.size() << " out of turn, the first: " << faults.front();
  EXPECT_LE(largest, kMessageBound);
  RecordProperty("largest_message_bytes", std::to_string(largest));
  EXPECT_EQ(count, kManyCameras);
  EXPECT_TRUE(sawState && sawFrame && sawResult);
  ASSERT_EQ(described.size(), kManyCameras);
  EXPECT_EQ(described.begin()->first, 1u);
  EXPECT_EQ(described.rbegin()->first, kManyCameras);
  // Each as the REST API describes it (the last one as it was before its go-to: its keys).
  std::vector<uint64_t> unlike;
  for (const auto& [id, camera] : described) {
    const json::object now = ptzgate::cameraJson(*service_, *service_->state(id));
    if (id == last) {
      for (const auto& field : now)
        if (!camera.contains(field.key())) unlike.push_back(id);
    } else if (camera != now) {
      unlike.push_back(id);
    }
  }
  EXPECT_TRUE(unlike.empty()) << unlike.size() << " described otherwise, the first camera "
                              << unlike.front();
}

// A client that takes its events in batches, watching one camera and then every camera again,
// is told of the other 9,999 at once: in arrays none longer than the bound.
TEST_F(ManyCamerasTest, ABatchOfEveryCameraIsCutIntoBoundedMessages) {
  startGateway();
  std::size_t largest = 0, messages = 0;
  std::set<uint64_t> states;
  bool greeted = false, watchingAll = false;
  const auto look = [&](const std::string& raw) {
    ++messages;
    largest = std::max(largest, raw.size());
    const json::value batch = json::parse(raw);
    for (const json::value& event : batch.as_array()) {
      const json::object& m = event.as_object();
      const std::string type = text(m, "type");
      if (type == "hello" || type == "cameras") greeted = !m.at("more").as_bool();
      if (type == "watching") watchingAll = m.at("cameras") == "all";
      if (type == "state") states.insert(cameraOf(m));
    }
  };
  const bool ran = runClient(
      [&] {
        WsClient ws;
        if (!ws.connect(port(), {}, nullptr, "/api/v1/ws?batch=1")) return;
        look(ws.lastText());
        while (!greeted && ws.next()) look(ws.lastText());
        ws.send(json::object{{"watch", json::array{1}}});
        ws.send(json::object{{"watch", "all"}});
        while ((!watchingAll || states.size() < kManyCameras - 1) && ws.next()) look(ws.lastText());
      },
      [] {});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(greeted);
  EXPECT_TRUE(watchingAll);
  EXPECT_EQ(states.size(), kManyCameras - 1);
  EXPECT_EQ(states.count(1), 0u);
  EXPECT_LE(largest, kMessageBound);
  RecordProperty("messages", std::to_string(messages));
}

}  // namespace
}  // namespace service_testing
