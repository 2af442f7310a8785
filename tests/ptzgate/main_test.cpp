// ptzgate as a program: a line that goes away and comes back, the end at SIGTERM that stops
// every camera, and a start that cannot serve saying why with exit status 2.
#include <signal.h>
#include <unistd.h>

#include "gate_fixture.h"

namespace gate_testing {
namespace {

TEST_F(GateTest, ALineThatGoesAwayIsReportedReopenedAndTheOtherLineGoesOn) {
  const std::string link = dir_.path() + "/line0";
  ASSERT_EQ(symlink(line(0).pty().c_str(), link.c_str()), 0);
  ASSERT_TRUE(startGate("", link));
  auto lineOk = [&] {
    return request(port_, http::verb::get, "/api/v1/lines").json().at(0).at("ok").as_bool();
  };
  auto waitLine = [&](bool ok) {
    const auto deadline = Clock::now() + 15s;
    while (lineOk() != ok) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);  // polling the API: the event is the state it reports
    }
    return true;
  };
  ASSERT_EQ(command(port_, 1, "left").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  line(0).kill();
  // The line is found gone by the next write to it.
  EXPECT_EQ(command(port_, 1, "right").status, 200);
  ASSERT_TRUE(waitLine(false));
  const json::value lines = request(port_, http::verb::get, "/api/v1/lines").json();
  EXPECT_FALSE(lines.at(0).at("error").as_string().empty());
  EXPECT_FALSE(request(port_, http::verb::get, "/api/v1/cameras/1").json().at("line_ok").as_bool());
  const HttpResult refused = command(port_, 1, "right");
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("is down"), std::string::npos);
  EXPECT_EQ(command(port_, 3, "goto 4").status, 200);
  EXPECT_TRUE(line(1).waitFor("FF 01 00 07 00 04 0C"));

  // The device comes back under its name: the camera that was moving when it went gets its stop.
  SimLine again(dir_.path());
  ASSERT_FALSE(again.pty().empty());
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(again.pty().c_str(), link.c_str()), 0);
  ASSERT_TRUE(waitLine(true));
  EXPECT_TRUE(again.waitFor(kStop1));
  EXPECT_EQ(command(port_, 1, "right").status, 200);
  EXPECT_TRUE(again.waitFor(kRight1));
  EXPECT_EQ(command(port_, 1, "stop").status, 200);
  EXPECT_TRUE(again.waitFor(kStop1));
}

TEST_F(GateTest, SigtermStopsEveryHeldCameraDrainsAndExitsZero) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(1, "left"));
  ws.send(hold(3, "down"));
  ASSERT_EQ(command(port_, 2, "tour 1:50:50:0 2:50:50:0").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  ASSERT_TRUE(line(1).waitFor("FF 01 00 10 31 31 73"));
  ASSERT_TRUE(line(0).waitFor("FF 02 00 07 00 02 0B"));
  gate_->signal(SIGTERM);
  gate_->signal(SIGTERM);  // a second signal, as timeout and a terminal send, changes nothing
  EXPECT_EQ(gate_->wait(10000ms), 0) << gate_->errors();
  EXPECT_TRUE(line(0).waitFor(kStop1));
  EXPECT_TRUE(line(0).waitFor(kStop2));
  EXPECT_TRUE(line(1).waitFor(kStop1));
  // Nothing follows a camera's stop: the tour's go-tos end before it.
  const auto& frames = line(0).frames();
  EXPECT_EQ(std::find(frames.begin(), frames.end(), kStop2) - frames.begin(),
            static_cast<long>(frames.size()) - 1 -
                (frames.back() == kStop1 && frames[frames.size() - 2] == kStop2 ? 1 : 0));
}

TEST_F(GateTest, AStartThatCannotServeSaysWhyAndExitsTwo) {
  struct Case {
    std::string extra;
    std::string first;
    std::string message;
  } cases[] = {
      {", \"listen\": \"0.0.0.0:0\"", "", "not a loopback address and no users are configured"},
      {"", "/nonexistent/tty", "cannot open /nonexistent/tty: No such file or directory"},
      {", \"hold_ms\": 1", "", "hold_ms: 1 is out of range"},
  };
  for (const Case& c : cases) {
    // The file's own "listen" comes first; a later member of the same name is the one read.
    EXPECT_FALSE(startGate(c.extra, c.first)) << c.message;
    EXPECT_EQ(gate_->wait(10000ms), 2);
    const std::string errors = gate_->errors();
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
  // Told to wait for its lines, it serves the others and reports the missing one.
  ASSERT_TRUE(startGate("", "/nonexistent/tty", {"--wait-for-lines"}));
  const json::value lines = request(port_, http::verb::get, "/api/v1/lines").json();
  EXPECT_FALSE(lines.at(0).at("ok").as_bool());
  EXPECT_EQ(command(port_, 3, "goto 5").status, 200);
  EXPECT_TRUE(line(1).waitFor("FF 01 00 07 00 05 0D"));
}

}  // namespace
}  // namespace gate_testing
