// Every way a camera could be left moving by the gateway, judged by the frames the simulated
// camera received: a speed change during a move, a full queue, a suspend, the end with a stop
// owed to a line that went away, a line gone while idle, a move nobody ends, another operator's
// stop, a WebSocket that closes, and a speed the module cannot store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "gate_fixture.h"

namespace gate_testing {
namespace {

const Headers kGuard = {{"Authorization", "Bearer " + kGuardToken}};

// The process's state letter in /proc ('T' when stopped by a signal).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

template <typename Done>
bool within(std::chrono::milliseconds bound, Done done) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool lineOk(uint16_t port, uint64_t camera) {
  const json::value v =
      request(port, http::verb::get, "/api/v1/cameras/" + std::to_string(camera)).json();
  return v.is_object() && v.as_object().contains("line_ok") && v.at("line_ok").as_bool();
}

TEST_F(GateTest, ASpeedChangeDuringAMoveStillGetsItsStopAtTheEnd) {
  ASSERT_TRUE(startGate());
  ASSERT_EQ(command(port_, 1, "left").status, 200);
  ASSERT_EQ(command(port_, 1, "speed 30 40").status, 200);
  // The module stops the move and repeats it at the new speed.
  ASSERT_TRUE(line(0).waitFor("FF 01 00 04 13 19 31"));
  gate_->signal(SIGTERM);
  EXPECT_EQ(gate_->wait(10000ms), 0);
  ASSERT_TRUE(line(0).waitFor(kStop1));
  EXPECT_EQ(line(0).frames().back(), kStop1);
}

TEST_F(GateTest, AStopIsNeverRefusedForAFullQueueAndReplacesWhatWaits) {
  ASSERT_TRUE(startGate());
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  // Far more go-tos than the line can take in the time: the queue fills and refuses the rest.
  for (int i = 1; i <= 60; ++i)
    ws.send(json::object{{"camera", 1}, {"command", "goto " + std::to_string(i)}});
  ws.send(json::object{{"camera", 1}, {"command", "stop"}});
  bool busy = false;
  std::optional<json::object> stopped;
  while (auto m = ws.next()) {
    if (text(*m, "type") == "error") busy = true;
    if (text(*m, "type") == "result" && text(*m, "command") == "stop") {
      stopped = m;
      break;
    }
  }
  EXPECT_TRUE(busy) << "the queue never filled";
  ASSERT_TRUE(stopped) << "the stop was refused";
  const auto at = line(0).waitFor(kStop1);
  ASSERT_TRUE(at);
  // It went in place of the go-tos that waited: only those already on their way came first (a
  // queue served in order would have written the 32 that waited), and none follows it.
  EXPECT_LT(*at, 16u) << "the stop waited behind the go-tos";
  EXPECT_FALSE(line(0).waitFrames(*at + 2, 500ms)) << line(0).frames()[*at + 1];
}

TEST_F(GateTest, ASuspendStopsEveryCameraFirstAndTheGatewayGoesOnAfter) {
  ASSERT_TRUE(startGate());
  for (int sig : {SIGTSTP, SIGTTIN}) {
    ASSERT_EQ(command(port_, 1, "left").status, 200) << sig;
    ASSERT_EQ(command(port_, 3, "right").status, 200) << sig;
    ASSERT_TRUE(line(0).waitFor(kLeft1)) << sig;
    ASSERT_TRUE(line(1).waitFor(kRight1)) << sig;
    gate_->signal(sig);
    EXPECT_TRUE(line(0).waitFor(kStop1)) << sig;
    EXPECT_TRUE(line(1).waitFor(kStop1)) << sig;
    EXPECT_TRUE(within(10000ms, [&] { return processState(gate_->pid()) == 'T'; })) << sig;
    gate_->signal(SIGCONT);
    EXPECT_TRUE(within(10000ms, [&] { return processState(gate_->pid()) != 'T'; })) << sig;
  }
  EXPECT_EQ(command(port_, 1, "goto 3").status, 200);
  EXPECT_TRUE(line(0).waitFor("FF 01 00 07 00 03 0B"));
}

// Cameras 1 and 2 on a line reached through a link, so that the simulator behind it can go away
// and another come back under the same name.
class MovedLineTest : public GateTest {
 protected:
  void pointAt(const SimLine& sim) { pointAt(sim.pty()); }
  void pointAt(const std::string& device) {
    const std::string fresh = link_ + ".new";
    ::unlink(fresh.c_str());
    ASSERT_EQ(::symlink(device.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), link_.c_str()), 0);
  }
  const std::string link_ = dir_.path() + "/camera-line";
};

TEST_F(MovedLineTest, AtTheEndAStopOwedToALineThatCameBackIsDelivered) {
  pointAt(line(0));
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000", link_));
  ASSERT_EQ(command(port_, 1, "left").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  lines_[0]->kill();
  ASSERT_TRUE(within(10000ms, [&] { return !lineOk(port_, 1); }));
  // Back behind the same name, but the gateway is told to end before it looks again.
  SimLine back(dir_.path());
  pointAt(back);
  gate_->signal(SIGTERM);
  EXPECT_EQ(gate_->wait(10000ms), 0);
  EXPECT_TRUE(back.waitFor(kStop1));
}

TEST_F(MovedLineTest, AtTheEndACameraThatMayStillMoveIsNamedAndTheExitFails) {
  pointAt(line(0));
  ASSERT_TRUE(startGate("", link_));
  ASSERT_EQ(command(port_, 1, "left").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  // The adapter pulled: its device is gone (a pseudo-terminal's number may go to another).
  lines_[0]->kill();
  pointAt(dir_.path() + "/no-such-device");
  ASSERT_TRUE(within(10000ms, [&] { return !lineOk(port_, 1); }));
  const auto asked = Clock::now();
  gate_->signal(SIGTERM);
  const auto status = gate_->wait(20000ms);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_LT(Clock::now() - asked, 10s);
  const std::string errors = gate_->errors();
  EXPECT_NE(errors.find("camera 1 (north)"), std::string::npos) << errors;
  EXPECT_NE(errors.find("may still be moving"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("camera 2 "), std::string::npos) << errors;  // it was never moved
}

TEST_F(MovedLineTest, ALineThatGoesAwayWhileIdleIsToldAtOnceAndOpenedAgain) {
  pointAt(line(0));
  ASSERT_TRUE(startGate("", link_));
  WsClient watcher;
  ASSERT_TRUE(watcher.connect(port_));
  // Nothing is written after the camera's end of the line goes: only its read side can tell.
  lines_[0]->kill();
  const auto lost = watcher.until([](const json::object& m) {
    if (text(m, "type") != "state") return false;
    const json::object& camera = m.at("camera").as_object();
    return camera.at("id").to_number<uint64_t>() == 1 && !camera.at("line_ok").as_bool();
  });
  ASSERT_TRUE(lost) << "no event told of the line";
  EXPECT_EQ(command(port_, 1, "left").status, 503);
  SimLine back(dir_.path());
  pointAt(back);
  ASSERT_TRUE(within(10000ms, [&] { return lineOk(port_, 1); }));
  EXPECT_EQ(command(port_, 1, "left").status, 200);
  EXPECT_TRUE(back.waitFor(kLeft1));
  gate_->signal(SIGTERM);
  EXPECT_EQ(gate_->wait(10000ms), 0);
  EXPECT_TRUE(back.waitFor(kStop1));
  EXPECT_NE(gate_->errors().find("hung up: the device went away"), std::string::npos)
      << gate_->errors();
}

TEST_F(GateTest, EveryRestMoveEndsByItself) {
  ASSERT_TRUE(startGate(", \"max_move_ms\": 600"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  EXPECT_EQ(ws.hello()->at("max_move_ms").as_int64(), 600);
  const auto timed = Clock::now();
  ASSERT_EQ(request(port_, http::verb::post, "/api/v1/cameras/1/commands",
                    "{\"command\": \"left\", \"for_ms\": 200}")
                .status,
            200);
  const auto stop = line(0).waitFor(kStop1);
  ASSERT_TRUE(stop);
  EXPECT_GE(line(0).arrival(*stop) - timed, 200ms);
  const auto untimed = Clock::now();
  ASSERT_EQ(command(port_, 3, "right").status, 200);
  const auto end = line(1).waitFor(kStop1);
  ASSERT_TRUE(end);
  EXPECT_GE(line(1).arrival(*end) - untimed, 600ms);
}

TEST_F(GateTest, AnotherOperatorsStopEndsTheHoldUntilItsHolderHoldsAgain) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000" + kUsers));
  WsClient holder;
  ASSERT_TRUE(holder.connect(port_, kOps));
  holder.send(hold(1, "left"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  EXPECT_EQ(command(port_, 1, "stop", kGuard).status, 200);
  ASSERT_TRUE(line(0).waitFor(kStop1));
  // The holder's page keeps repeating its hold: the camera stays stopped.
  for (int i = 0; i < 3; ++i) {
    holder.send(hold(1, "left"));
    const auto reply = holder.nextOfType("error");
    ASSERT_TRUE(reply);
    EXPECT_NE(text(*reply, "message").find("release first"), std::string::npos);
  }
  EXPECT_FALSE(line(0).waitFor(kLeft1, 300ms));
  holder.send(release(1));
  holder.send(hold(1, "left"));
  EXPECT_TRUE(line(0).waitFor(kLeft1));
}

TEST_F(GateTest, AWebSocketCloseFrameOrProtocolErrorStopsWhatItHoldsAtOnce) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000"));
  // Each followed by nothing: the connection itself stays open, as a client that goes away
  // without finishing the handshake, or a broken one, leaves it.
  const std::string frames[] = {
      std::string("\x88\x82\x00\x00\x00\x00\x03\xe8", 8),  // close, status 1000 (masked)
      std::string("\x81\x02{}", 4),                        // text without the client's mask
      std::string("\x83\x80\x00\x00\x00\x00", 6),          // a reserved opcode
  };
  for (const std::string& frame : frames) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(frame[0])));
    WsClient ws;
    ASSERT_TRUE(ws.connect(port_));
    ws.send(hold(1, "left"));
    ASSERT_TRUE(line(0).waitFor(kLeft1));
    const auto asked = Clock::now();
    boost::system::error_code ec;
    net::write(ws.socket(), net::buffer(frame), ec);
    const auto stop = line(0).waitFor(kStop1, 5000ms);
    ASSERT_TRUE(stop);
    EXPECT_LT(line(0).arrival(*stop) - asked, 1s);
  }
}

TEST_F(GateTest, ASpeedThatCannotBeStoredIsSaidToBeSoInTheAnswerAndTheEvent) {
  // ini/PTZ.ini a link into a folder that does not exist: the module cannot write it.
  ASSERT_EQ(::mkdir((dir_.path() + "/ini").c_str(), 0700), 0);
  ASSERT_EQ(
      ::symlink((dir_.path() + "/gone/PTZ.ini").c_str(), (dir_.path() + "/ini/PTZ.ini").c_str()),
      0);
  ASSERT_TRUE(startGate());
  WsClient watcher;
  ASSERT_TRUE(watcher.connect(port_));
  const HttpResult answer = command(port_, 1, "speed 30 40");
  ASSERT_EQ(answer.status, 200);
  const json::object body = answer.json().as_object();
  ASSERT_TRUE(body.contains("stored")) << answer.body;
  EXPECT_FALSE(body.at("stored").as_bool());
  EXPECT_NE(text(body, "warning").find("not stored"), std::string::npos) << answer.body;
  const auto event = watcher.until([](const json::object& m) {
    if (text(m, "type") != "state") return false;
    const json::object& camera = m.at("camera").as_object();
    return camera.at("id").to_number<uint64_t>() == 1 && camera.contains("speed_stored") &&
           !camera.at("speed_stored").as_bool();
  });
  ASSERT_TRUE(event) << "no event said the speed was not stored";
  EXPECT_NE(text(event->at("camera").as_object(), "speed_warning").find("not stored"),
            std::string::npos);
}

}  // namespace
}  // namespace gate_testing
