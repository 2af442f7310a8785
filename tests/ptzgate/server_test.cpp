// The server in hostile hands: messages that are not what they should be, too big, too many,
// too fast, or never read; the other clients still get their frames in time, and readers too
// slow to follow are dropped with their writes still in flight, their cameras stopped.
#include "ptzgate/server.h"

#include <atomic>
#include <thread>

#include "gate_fixture.h"
#include "service_fixture.h"

namespace gate_testing {
namespace {

TEST_F(GateTest, MalformedMessagesGetAnErrorAndTheConnectionStays) {
  ASSERT_TRUE(startGate());
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  for (const std::string bad :
       {"not json", "[1, 2]", "{}", "{\"camera\": \"1\", \"hold\": \"left\"}",
        "{\"camera\": 99, \"hold\": \"left\"}", "{\"camera\": 1, \"hold\": \"jump\"}",
        "{\"camera\": 1, \"hold\": \"goto 3\"}",
        "{\"camera\": 1, \"hold\": \"left\", \"speed\": [1]}",
        "{\"camera\": 1, \"hold\": \"left\", \"speed\": [101, 0]}",
        "{\"camera\": 1, \"release\": 1}", "{\"camera\": 1, \"command\": \"wait 2\"}",
        "{\"camera\": 1}", "{\"camera\": -1, \"hold\": \"up\"}"}) {
    ws.send(bad);
    const auto reply = ws.next();
    ASSERT_TRUE(reply) << bad;
    EXPECT_EQ(text(*reply, "type"), "error") << bad;
    EXPECT_FALSE(text(*reply, "message").empty()) << bad;
  }
  ws.send(json::object{{"camera", 1}, {"command", "goto 2"}});
  const auto result = ws.nextOfType("result");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("result").as_int64(), 0);
  ASSERT_TRUE(line(0).waitFrames(1));
  EXPECT_EQ(line(0).frames(), std::vector<std::string>{"FF 01 00 07 00 02 0A"});
}

TEST_F(GateTest, OversizedRequestsAndMessagesAreRefused) {
  ASSERT_TRUE(startGate());
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(std::string(70 * 1024, ' '));
  EXPECT_FALSE(ws.until([](const json::object&) { return false; }));

  EXPECT_EQ(
      request(port_, http::verb::post, "/api/v1/cameras/1/commands", std::string(100 * 1024, ' '))
          .status,
      413);
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "",
                    {{"X-Padding", std::string(16 * 1024, 'x')}})
                .status,
            431);
  // The gateway is still there for everyone else.
  EXPECT_EQ(command(port_, 1, "goto 3").status, 200);
  EXPECT_TRUE(line(0).waitFor("FF 01 00 07 00 03 0B"));
}

TEST_F(GateTest, AThousandIdleConnectionsShutNoOneOut) {
  ASSERT_TRUE(startGate());
  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 1000; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->connect({net::ip::make_address("127.0.0.1"), port_}, ec);
    ASSERT_FALSE(ec) << i << ": " << ec.message();
    if (i % 2) s->write_some(net::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")), ec);
    idle.push_back(std::move(s));
  }
  const auto start = Clock::now();
  EXPECT_EQ(command(port_, 3, "goto 7").status, 200);
  EXPECT_TRUE(line(1).waitFor("FF 01 00 07 00 07 0F"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(1, "left"));
  EXPECT_TRUE(line(0).waitFor(kLeft1));
  ws.send(release(1));
  EXPECT_TRUE(line(0).waitFor(kStop1));
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(GateTest, AFloodingClientDoesNotKeepOthersWaiting) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 1000"));
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    WsClient f;
    if (!f.connect(port_)) return;
    // 10,000 messages a second: a camera on the same line changing its mind all the time, and
    // garbage, and never a read.
    const std::string moves[2] = {json::serialize(hold(2, "left")),
                                  json::serialize(hold(2, "right"))};
    auto next = Clock::now();
    while (flooding) {
      for (int i = 0; i < 100; ++i, ++sent)
        f.send(i % 10 == 9 ? std::string("{\"camera\": 1") : moves[i % 2]);
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
  while (sent < 5000) std::this_thread::sleep_for(10ms);  // the flood is in full swing
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = line(0).frames().size();
    const auto asked = Clock::now();
    ws.send(hold(1, "left"));
    const auto moved = line(0).waitFor(kLeft1, 10000ms);
    ASSERT_TRUE(moved);
    // Camera 2's moves replace each other in the queue, so camera 1's turn comes within a few
    // frame times however fast camera 2's operator sends.
    EXPECT_LT(line(0).arrival(*moved) - asked, 500ms) << before;
    ws.send(release(1));
    ASSERT_TRUE(line(0).waitFor(kStop1, 10000ms));
  }
  flooding = false;
  flood.join();
}

TEST_F(GateTest, ASlowReaderOfEventsHoldsNoOneUp) {
  ASSERT_TRUE(startGate());
  // A client that reads nothing while events pour out: a tour with no dwell, a frame a frame time.
  net::io_context io;
  websocket::stream<tcp::socket> slow(io);
  const int small = 4096;
  slow.next_layer().open(tcp::v4());
  setsockopt(slow.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  slow.next_layer().connect({net::ip::make_address("127.0.0.1"), port_});
  slow.handshake("127.0.0.1:" + std::to_string(port_), "/api/v1/ws");
  ASSERT_EQ(command(port_, 3, "tour 1:50:50:0 2:50:50:0 3:50:50:0").status, 200);
  ASSERT_TRUE(line(1).waitFrames(60));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  for (int round = 0; round < 3; ++round) {
    const auto asked = Clock::now();
    ws.send(hold(1, "left"));
    const auto moved = line(0).waitFor(kLeft1, 10000ms);
    ASSERT_TRUE(moved);
    EXPECT_LT(line(0).arrival(*moved) - asked, 500ms);
    ASSERT_TRUE(ws.until([](const json::object& m) {
      return text(m, "type") == "frame" && text(m, "frame") == kLeft1;
    }));
    ws.send(release(1));
    ASSERT_TRUE(line(0).waitFor(kStop1, 10000ms));
  }
  EXPECT_EQ(command(port_, 3, "tour-stop").status, 200);
}

}  // namespace
}  // namespace gate_testing

namespace service_testing {
namespace {

using gate_testing::WsClient;
namespace json = boost::json;

// A WebSocket client that holds a camera and then never reads again, with a receive buffer so
// small that the server's writes to it stay in flight.
std::unique_ptr<gate_testing::websocket::stream<gate_testing::tcp::socket>> stalledHolder(
    gate_testing::net::io_context& io, uint16_t port, uint64_t camera) {
  auto ws = std::make_unique<gate_testing::websocket::stream<gate_testing::tcp::socket>>(io);
  const int small = 2048;
  ws->next_layer().open(gate_testing::tcp::v4());
  setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ws->next_layer().connect({gate_testing::net::ip::make_address("127.0.0.1"), port});
  ws->handshake("127.0.0.1:" + std::to_string(port), "/api/v1/ws");
  ws->text(true);
  ws->write(gate_testing::net::buffer(
      json::serialize(json::object{{"camera", camera}, {"hold", "left"}})));
  return ws;
}

// Readers dropped one after another while their writes are in flight (as under ASan, where a
// queue freed under a write in flight crashed the gateway): the gateway lives, every camera a
// dropped reader held gets its stop, and the others are served on.
TEST_F(ServiceTest, ReadersTooSlowToFollowAreDroppedMidWriteAndTheirCamerasStopped) {
  startService([](ptzgate::Config& c) {
    c.holdMs = 20000;
    c.lines[0].cameras.resize(1);
    for (uint32_t i = 2; i <= 12; ++i) {
      ptzgate::CameraConfig camera;
      camera.id = i;
      camera.address = i;
      c.lines[0].cameras.push_back(camera);
    }
  });
  ptzgate::Auth auth({});
  ptzgate::ServerLimits limits;
  limits.wsBacklog = 8;
  limits.sendBufferBytes = 4096;
  ptzgate::Server server(io_, *service_, auth, true, nullptr, limits);
  std::string error;
  ASSERT_TRUE(server.listen("127.0.0.1", 0, error)) << error;
  const uint16_t port = server.endpoint().port();

  // Ten stalled holders (cameras 1 to 10), connected while the loop runs.
  gate_testing::net::io_context clientIo;
  std::vector<std::unique_ptr<gate_testing::websocket::stream<gate_testing::tcp::socket>>> stalled;
  std::atomic<int> holding{0};
  std::thread connecting([&] {
    for (uint64_t camera = 1; camera <= 10; ++camera) {
      stalled.push_back(stalledHolder(clientIo, port, camera));
      ++holding;
    }
  });
  // Each handshake needs the loop: it runs until the last one is done, not only accepted.
  const bool connected = runUntil([&] { return holding == 10 && server.clients() >= 10; }, 20s);
  connecting.join();
  ASSERT_TRUE(connected) << holding << " holders, " << server.clients() << " clients";
  // Frames pour out for cameras 11 and 12 (a tour with no dwell, and a reader that keeps up)
  // until every stalled reader has gone.
  ASSERT_TRUE(service_->startTour(11, who(100), {{1, {50, 50}, 0}, {2, {50, 50}, 0}}).ok());
  ASSERT_TRUE(runUntil([&] { return server.clients() == 0; }, 20s))
      << server.clients() << " clients left";
  // Each held camera got its stop: its last frame on the line is no move.
  ASSERT_TRUE(service_->stopTour(11, who(100)).ok());
  settled();
  for (uint64_t camera = 1; camera <= 10; ++camera) {
    const ptzgate::CameraState& state = *service_->state(camera);
    EXPECT_FALSE(state.panTiltMoving) << camera;
    EXPECT_FALSE(state.holder) << camera;
  }
  std::map<int, std::string> last;
  for (const std::string& frame : frames())
    last[std::stoi(frame.substr(3, 2), nullptr, 16)] = frame;
  for (int address = 1; address <= 10; ++address)
    EXPECT_EQ(last[address].substr(9, 2), "00") << "camera " << address << ": " << last[address];
  // A new client is served as before.
  std::atomic<bool> got{false};
  std::thread fresh([&] {
    WsClient ws;
    if (ws.connect(port)) got = ws.hello().has_value();
  });
  EXPECT_TRUE(runUntil([&] { return got.load(); }, 10s));
  fresh.join();
  bool closed = false;
  server.close([&] { closed = true; });
  EXPECT_TRUE(runUntil([&] { return closed; }, 10s));
  // The accept that the close cancelled hears of it before the server goes.
  const auto until = Clock::now() + 50ms;
  runUntil([&] { return Clock::now() >= until; });
}

}  // namespace
}  // namespace service_testing
