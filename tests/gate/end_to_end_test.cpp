// The gateway as its users meet it: REST calls and WebSocket holds turned into frames on the
// right line, operators kept apart, tokens checked, lines that fail, and every way out ending
// with the stop.
#include <signal.h>
#include <unistd.h>

#include "gate_fixture.h"

namespace gate_testing {
namespace {

TEST_F(GateTest, EveryCommandSendsItsFramesOnItsCamerasLine) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 500"));
  // The rows depend on their order, since speed, movement and the function-9 state carry over from
  // one to the next. "frames" lists only what the row's own command adds.
  struct Case {
    uint64_t camera;
    std::string command;
    int line;
    std::vector<std::string> frames;
  } cases[] = {
      {1, "left", 0, {kLeft1}},
      {1, "stop", 0, {kStop1}},
      {2, "right", 0, {"FF 02 00 02 31 31 66"}},
      {2, "stop", 0, {kStop2}},
      {3, "goto 3", 1, {"FF 01 00 07 00 03 0B"}},
      {3, "set-preset 2", 1, {"FF 01 00 03 00 02 06"}},
      {3, "zoom-tele", 1, {"FF 01 00 20 00 00 21"}},
      {3, "stop", 1, {kStop1}},
      {1, "speed 100 100", 0, {}},  // nothing moves: the new speed waits for the next move
      {1, "up-left", 0, {"FF 01 00 0C 3F 3F 8B"}},
      {1, "left", 0, {"FF 01 00 04 3F 3F 83"}},
      {1, "speed 50 50", 0, {kStop1, "FF 01 00 04 20 20 45"}},  // the move again, at the new speed
      {1, "stop", 0, {kStop1}},
      {1, "function-9", 0, {"FF 01 00 03 00 05 09"}},
      {1, "stop", 0, {"FF 01 00 03 00 00 04"}},  // after function 9 a stop closes programming
  };
  std::size_t seen[2] = {0, 0};
  for (const Case& c : cases) {
    const HttpResult r = command(port_, c.camera, c.command);
    ASSERT_EQ(r.status, 200) << c.command << ": " << r.body;
    EXPECT_EQ(r.body, "{\"result\":0}") << c.command;
    // Added before the wait, so that the wait covers this command's frames. A row without frames
    // leaves the total as it was.
    seen[c.line] += c.frames.size();
    ASSERT_TRUE(line(c.line).waitFrames(seen[c.line]))
        << c.command << ": " << testing::PrintToString(line(c.line).frames());
    // Compares only the tail of the line's history, as many frames as the row expects. Speed 100
    // goes out as 3F (63), and speed 50 as 20 (32), half of 63 rounded up.
    const auto& got = line(c.line).frames();
    EXPECT_EQ(std::vector<std::string>(got.end() - c.frames.size(), got.end()), c.frames)
        << c.command;
  }

  // A tour runs on the module's own thread into the same queue, and its stop ends it.
  ASSERT_EQ(command(port_, 3, "tour 1:50:50:0 2:50:50:0").status, 200);
  // A go-to for preset 2 shows that the tour has gone past its first stop, so the state read next
  // belongs to a running tour.
  ASSERT_TRUE(line(1).waitFor("FF 01 00 07 00 02 0A")) << testing::PrintToString(line(1).frames());
  EXPECT_EQ(text(request(port_, http::verb::get, "/api/v1/cameras/3").json().as_object(), "state"),
            "touring");
  // The tour's thread has ended when the call returns; the camera stays at its last preset.
  ASSERT_EQ(command(port_, 3, "tour-stop").status, 200);
  // Held by value, because the response it is read from is a temporary that ends with this
  // statement.
  const json::object camera =
      request(port_, http::verb::get, "/api/v1/cameras/3").json().as_object();
  EXPECT_EQ(text(camera, "state"), "still");
  // The tour's own pan speed of 50 remains the camera's speed after the tour has ended.
  EXPECT_EQ(camera.at("speed").at("pan").as_int64(), 50);

  // What is refused sends nothing: the next frame on the line is the marker after them.
  const std::size_t before = line(0).frames().size();
  // A bad command for a known camera gives 400; an unknown camera or path gives 404. Preset 256 is
  // one more than a data byte can hold, and "wait" is refused here although the command help lists
  // it.
  struct Bad {
    std::string target;
    std::string body;
    int status;
  } bad[] = {
      {"/api/v1/cameras/1/commands", "{\"command\": \"wait 1\"}", 400},
      {"/api/v1/cameras/1/commands", "{\"command\": \"jump\"}", 400},
      {"/api/v1/cameras/1/commands", "{\"command\": \"goto 256\"}", 400},
      {"/api/v1/cameras/1/commands", "{\"command\": \"left stop\"}", 400},
      {"/api/v1/cameras/1/commands", "{\"command\": 3}", 400},
      {"/api/v1/cameras/1/commands", "{command: left}", 400},
      {"/api/v1/cameras/9/commands", "{\"command\": \"left\"}", 404},
      {"/api/v1/cameras/x/commands", "{\"command\": \"left\"}", 404},
      {"/api/v1/nothing", "", 404},
  };
  for (const Bad& b : bad) {
    const HttpResult r = request(port_, http::verb::post, b.target, b.body);
    EXPECT_EQ(r.status, b.status) << b.target << " " << b.body;
    // A JSON reply that is not an object is replaced by an empty one, so the check fails and
    // prints the body instead of throwing.
    EXPECT_FALSE(
        text(r.json().is_object() ? r.json().as_object() : json::object{}, "error").empty())
        << r.body;
  }
  ASSERT_EQ(command(port_, 1, "goto 1").status, 200);
  ASSERT_TRUE(line(0).waitFrames(before + 1));
  // Index "before" is the first frame after the refused calls. Had one of them sent something on
  // this line, it would stand here in place of the marker.
  EXPECT_EQ(line(0).frames()[before], "FF 01 00 07 00 01 09");
}

TEST_F(GateTest, TheCameraListTellsWhatTheFramesDid) {
  ASSERT_TRUE(startGate());
  ASSERT_EQ(command(port_, 1, "left").status, 200);
  // The frame must have reached the line before the status is read, because the checks below
  // expect it in the camera's last frame and in the line's count.
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  const json::value all = request(port_, http::verb::get, "/api/v1/cameras").json();
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.as_array().size(), 3u);
  const json::object& north = all.as_array()[0].as_object();
  EXPECT_EQ(text(north, "name"), "north");
  EXPECT_EQ(text(north, "line"), line(0).pty());
  EXPECT_EQ(text(north, "state"), "moving");
  EXPECT_EQ(text(north, "motion"), "pan left 49");
  EXPECT_EQ(text(north, "last_frame"), kLeft1);
  // The configured speed, not the value sent: on the scale where 100 goes out as 63, 78 gives
  // 49.14, hence the 49 in the motion text.
  EXPECT_EQ(north.at("speed").at("tilt").as_int64(), 78);
  // A REST move holds the camera for its user until it ends (a stop, or its time).
  EXPECT_EQ(std::string(north.at("holder").as_string()).rfind("local (connection ", 0), 0u);
  const json::value lines = request(port_, http::verb::get, "/api/v1/lines").json();
  EXPECT_EQ(lines.at(0).at("frames").as_int64(), 1);
  EXPECT_TRUE(lines.at(1).at("ok").as_bool());
  ASSERT_EQ(command(port_, 1, "stop").status, 200);
  ASSERT_TRUE(line(0).waitFor(kStop1));
}

TEST_F(GateTest, AHoldIsReArmedWithoutNewFramesAndTheReleaseStops) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 400"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  // The greeting tells the client the configured hold time, here 400 ms, the time within which a
  // hold has to be repeated.
  EXPECT_EQ(ws.hello()->at("hold_ms").as_int64(), 400);
  EXPECT_EQ(ws.hello()->at("cameras").as_array().size(), 3u);
  ws.send(hold(1, "left"));
  const auto frame = ws.nextOfType("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(text(*frame, "frame"), kLeft1);
  EXPECT_EQ(text(*frame, "text"), "pan left 49");
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  // These repeat a hold that is already active. The exact frame list checked after the release
  // shows that they put nothing on the line.
  for (int i = 0; i < 5; ++i) ws.send(hold(1, "left"));
  // Skips other messages, and state messages without a holder, until one shows the camera as held.
  const auto held = ws.until([](const json::object& m) {
    return text(m, "type") == "state" && !m.at("camera").at("holder").is_null();
  });
  ASSERT_TRUE(held);
  EXPECT_EQ(std::string(held->at("camera").at("holder").as_string()).rfind("local (connection ", 0),
            0u);
  ws.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  // Compared as a whole, not searched: six holds and one release must give exactly one move and
  // one stop.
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
  // The result identifies the matching frame, so its arrival time can be looked up below.
  const auto moved = line(1).waitFor("FF 01 00 08 31 31 6B");
  ASSERT_TRUE(moved);
  // Five seconds is only a bound for a slow machine; the stop is due about 300 ms after the single
  // hold.
  const auto stopped = line(1).waitFor(kStop1, 5000ms);
  ASSERT_TRUE(stopped);
  // The bound is 50 ms below hold_ms because the times are taken where the frames arrive, and the
  // two may be delayed differently on the way.
  EXPECT_GE(line(1).arrival(*stopped) - line(1).arrival(*moved), 250ms);
  const std::string metrics = request(port_, http::verb::get, "/metrics").body;
  EXPECT_NE(metrics.find("ptzgate_deadman_stops_total 1\n"), std::string::npos) << metrics;
  // Two frames on this line: the move and the stop that the deadman sent.
  EXPECT_NE(metrics.find("ptzgate_frames_written_total{line=\"" + line(1).pty() + "\"} 2"),
            std::string::npos)
      << metrics;
}

// One connection holds a camera on each line, so both lines must see a stop. The zoom is ended by
// the same stop frame as the pan.
TEST_F(GateTest, AConnectionThatDropsStopsWhatItHoldsAtOnce) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000"));
  WsClient ws;
  ASSERT_TRUE(ws.connect(port_));
  ws.send(hold(1, "left"));
  ws.send(hold(3, "zoom-wide"));
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  ASSERT_TRUE(line(1).waitFor("FF 01 00 40 00 00 41"));
  // The client leaves without releasing anything, so the stops have to come from the gateway
  // noticing the lost connection.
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
  // A hold shuts out more than moves: storing a preset, starting a tour and changing the speed are
  // refused with 409 as well.
  for (const char* refused : {"right", "goto 1", "set-preset 1", "tour 1:50:50:1", "speed 1 1"}) {
    const HttpResult r = command(port_, 1, refused, guard);
    EXPECT_EQ(r.status, 409) << refused;
    EXPECT_NE(r.body.find("held by ops (connection "), std::string::npos) << r.body;
  }
  b.send(hold(1, "right"));
  const auto error = b.nextOfType("error");
  ASSERT_TRUE(error);
  EXPECT_NE(text(*error, "message").find("held by ops"), std::string::npos);
  // Only the holder can release. The attempt gets an error and no stop frame, as the full list at
  // the end confirms.
  b.send(release(1));
  ASSERT_TRUE(b.nextOfType("error"));
  // Others' cameras stay free.
  EXPECT_EQ(command(port_, 2, "left", guard).status, 200);
  // Camera 2 is on the same line as the held camera, so this shows that a hold covers one camera
  // and not its line.
  EXPECT_EQ(command(port_, 2, "stop", guard).status, 200);
  a.send(release(1));
  ASSERT_TRUE(line(0).waitFor(kStop1));
  // Accepted now that the holder has released the camera; the same command was refused with 409
  // above.
  EXPECT_EQ(command(port_, 1, "right", guard).status, 200);
  EXPECT_EQ(command(port_, 1, "stop", guard).status, 200);
  ASSERT_TRUE(line(0).waitFor(kStop1));
  // The complete history of the line, in order. None of the refused commands appears, and camera
  // 1's first stop comes only after camera 2's move and stop.
  EXPECT_EQ(line(0).frames(), (std::vector<std::string>{kLeft1, "FF 02 00 04 31 31 68", kStop2,
                                                        kStop1, kRight1, kStop1}));
}

TEST_F(GateTest, TokensAndSessionCookiesGuardEveryCall) {
  ASSERT_TRUE(startGate(kUsers));
  // Each row is tried against a status call, the metrics, a command and a WebSocket handshake, and
  // all four must agree. A valid token under another scheme or an unknown session cookie is not
  // enough, only a known bearer token.
  struct Case {
    Headers headers;
    int status;
  } cases[] = {
      {{}, 401},
      {{{"Authorization", "Bearer wrong"}}, 401},
      {{{"Authorization", "Basic cm9vdA=="}}, 401},
      {{{"Authorization", "Bearer " + kOpsToken}}, 200},
      {{{"Cookie", "ptzgate_session=00112233445566778899aabbccddeeff"}}, 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", c.headers).status, c.status);
    EXPECT_EQ(request(port_, http::verb::get, "/metrics", "", c.headers).status, c.status);
    EXPECT_EQ(command(port_, 1, "goto 1", c.headers).status, c.status);
    int refused = 0;
    WsClient ws;
    // The handshake succeeds only where the REST calls do; otherwise "refused" receives the HTTP
    // status it was answered with.
    EXPECT_EQ(ws.connect(port_, c.headers, &refused), c.status == 200);
    if (c.status != 200) {
      EXPECT_EQ(refused, c.status);
    }
  }
  // The page itself is served without a token, and the session call answers too, so a browser can
  // find out that it has to log in.
  EXPECT_EQ(request(port_, http::verb::get, "/").status, 200);
  const json::value session = request(port_, http::verb::get, "/api/v1/session").json();
  EXPECT_TRUE(session.at("auth_required").as_bool());
  EXPECT_TRUE(session.at("user").is_null());

  EXPECT_EQ(request(port_, http::verb::post, "/api/v1/login", "{\"token\": \"roo\"}").status, 401);
  const HttpResult login =
      request(port_, http::verb::post, "/api/v1/login", "{\"token\": \"" + kOpsToken + "\"}");
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(text(login.json().as_object(), "user"), "ops");
  const std::string setCookie = login.headers.at("Set-Cookie");
  EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);
  // Keeps the name=value pair before the first semicolon, which is the part a browser sends back;
  // the attributes are for the browser alone.
  const Headers cookie = {{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", cookie).status, 200);
  EXPECT_EQ(text(request(port_, http::verb::get, "/api/v1/session", "", cookie).json().as_object(),
                 "user"),
            "ops");
  WsClient page;
  ASSERT_TRUE(page.connect(port_, cookie));
  EXPECT_EQ(text(*page.hello(), "user"), "ops");
  // Another site's page in the same browser carries no cookie under SameSite=Strict; were one
  // sent anyway, its Origin gives it away.
  Headers foreign = cookie;
  // The cookie stays valid and only the origin differs, so the 403 answers below are due to the
  // origin and not to a missing login.
  foreign["Origin"] = "http://evil.example";
  EXPECT_EQ(command(port_, 1, "left", foreign).status, 403);
  WsClient crossSite;
  int refused = 0;
  EXPECT_FALSE(crossSite.connect(port_, foreign, &refused));
  EXPECT_EQ(refused, 403);
  Headers own = cookie;
  // An origin that names the gateway's own host and port is accepted with the same cookie.
  own["Origin"] = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(command(port_, 1, "goto 2", own).status, 200);
  // Logging out ends the session at the gateway: the same cookie, sent again, now gets 401.
  EXPECT_EQ(request(port_, http::verb::post, "/api/v1/logout", "", cookie).status, 200);
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", cookie).status, 401);
  EXPECT_EQ(line(0).frames().size() <= 1u, true);  // only the allowed go-to, if it has arrived
}

TEST_F(GateTest, WithoutUsersOnlyTheLoopbackNameIsAnswered) {
  ASSERT_TRUE(startGate());
  // A page whose own name was pointed at 127.0.0.1 (DNS rebinding) comes with its name.
  EXPECT_EQ(
      request(port_, http::verb::get, "/api/v1/cameras", "", {{"Host", "evil.example"}}).status,
      403);
  // The name decides, not the port: "localhost:1" is accepted although the gateway listens on
  // another port.
  EXPECT_EQ(
      request(port_, http::verb::get, "/api/v1/cameras", "", {{"Host", "localhost:1"}}).status,
      200);
  // The origin check holds without users too, so a page from elsewhere cannot move a camera
  // through the operator's browser.
  EXPECT_EQ(command(port_, 1, "left", {{"Origin", "http://evil.example"}}).status, 403);
  // Without configured users a caller is known as "local", the name that also appears as the
  // holder of a camera.
  EXPECT_EQ(text(request(port_, http::verb::get, "/api/v1/session").json().as_object(), "user"),
            "local");
}

TEST_F(GateTest, ALineThatGoesAwayIsReportedReopenedAndTheOtherLineGoesOn) {
  // The configuration names this link and not the terminal, so another terminal can later appear
  // under the same name.
  const std::string link = dir_.path() + "/line0";
  ASSERT_EQ(symlink(line(0).pty().c_str(), link.c_str()), 0);
  ASSERT_TRUE(startGate("", link));
  auto lineOk = [&] {
    return request(port_, http::verb::get, "/api/v1/lines").json().at(0).at("ok").as_bool();
  };
  // Polls until the line reports the wanted state, and gives up after 15 seconds so that a line
  // that never changes fails the test instead of hanging it.
  auto waitLine = [&](bool ok) {
    const auto deadline = Clock::now() + 15s;
    while (lineOk() != ok) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);  // polling the API: the event is the state it reports
    }
    return true;
  };
  // Leaves the camera moving when its line goes away, which is what makes a stop necessary once
  // the line is back.
  ASSERT_EQ(command(port_, 1, "left").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  line(0).kill();
  // The line is found gone by the next write to it.
  EXPECT_EQ(command(port_, 1, "right").status, 200);
  ASSERT_TRUE(waitLine(false));
  const json::value lines = request(port_, http::verb::get, "/api/v1/lines").json();
  EXPECT_FALSE(lines.at(0).at("error").as_string().empty());
  EXPECT_FALSE(request(port_, http::verb::get, "/api/v1/cameras/1").json().at("line_ok").as_bool());
  // Once the failure is known, a command for the line is refused with 503 at once; the one that
  // uncovered it was still answered with 200.
  const HttpResult refused = command(port_, 1, "right");
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("is down"), std::string::npos);
  // Camera 3 is on the other line and must go on working while this one is down.
  EXPECT_EQ(command(port_, 3, "goto 4").status, 200);
  EXPECT_TRUE(line(1).waitFor("FF 01 00 07 00 04 0C"));

  // The device comes back under its name: the camera that was moving when it went gets its stop.
  SimLine again(dir_.path());
  ASSERT_FALSE(again.pty().empty());
  // The old link has to go first, since symlink fails when the name already exists.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(again.pty().c_str(), link.c_str()), 0);
  ASSERT_TRUE(waitLine(true));
  // No client asked for this stop; the gateway sends it on its own after reopening the line.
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
  // Camera 2 tours on the same line as held camera 1, so the shutdown has both a hold and a tour
  // to end there.
  ASSERT_EQ(command(port_, 2, "tour 1:50:50:0 2:50:50:0").status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  ASSERT_TRUE(line(1).waitFor("FF 01 00 10 31 31 73"));
  // Waits until the tour has reached its second preset, so the signal arrives while it is running.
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
  // "extra" is added to the configuration text, "first" replaces the path of the first line, and
  // "message" must appear in the error output.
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
    // A start that fails exits with 2, unlike the 0 of a shutdown by signal.
    EXPECT_EQ(gate_->wait(10000ms), 2);
    const std::string errors = gate_->errors();
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    // One newline means one line of explanation, with nothing else printed around it.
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
