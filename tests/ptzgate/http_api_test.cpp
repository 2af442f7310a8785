// The REST API as its users meet it: each command word turned into frames on its camera's line,
// the camera list telling what the frames did, the tokens and cookies that guard every call, and
// the presets' names with the roles that may change them.
#include <signal.h>
#include <unistd.h>

#include <map>

#include "gate_fixture.h"

namespace gate_testing {
namespace {

TEST_F(GateTest, EveryCommandSendsItsFramesOnItsCamerasLine) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 500"));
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
    seen[c.line] += c.frames.size();
    ASSERT_TRUE(line(c.line).waitFrames(seen[c.line]))
        << c.command << ": " << testing::PrintToString(line(c.line).frames());
    const auto& got = line(c.line).frames();
    EXPECT_EQ(std::vector<std::string>(got.end() - c.frames.size(), got.end()), c.frames)
        << c.command;
  }

  // A tour runs on the module's own thread into the same queue, and its stop ends it.
  ASSERT_EQ(command(port_, 3, "tour 1:50:50:0 2:50:50:0").status, 200);
  ASSERT_TRUE(line(1).waitFor("FF 01 00 07 00 02 0A")) << testing::PrintToString(line(1).frames());
  EXPECT_EQ(text(request(port_, http::verb::get, "/api/v1/cameras/3").json().as_object(), "state"),
            "touring");
  // The tour's thread has ended when the call returns; the camera stays at its last preset.
  ASSERT_EQ(command(port_, 3, "tour-stop").status, 200);
  const json::object camera =
      request(port_, http::verb::get, "/api/v1/cameras/3").json().as_object();
  EXPECT_EQ(text(camera, "state"), "still");
  EXPECT_EQ(camera.at("speed").at("pan").as_int64(), 50);

  // What is refused sends nothing: the next frame on the line is the marker after them.
  const std::size_t before = line(0).frames().size();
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
    EXPECT_FALSE(
        text(r.json().is_object() ? r.json().as_object() : json::object{}, "error").empty())
        << r.body;
  }
  ASSERT_EQ(command(port_, 1, "goto 1").status, 200);
  ASSERT_TRUE(line(0).waitFrames(before + 1));
  EXPECT_EQ(line(0).frames()[before], "FF 01 00 07 00 01 09");
}

TEST_F(GateTest, TheCameraListTellsWhatTheFramesDid) {
  ASSERT_TRUE(startGate());
  ASSERT_EQ(command(port_, 1, "left").status, 200);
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
  EXPECT_EQ(north.at("speed").at("tilt").as_int64(), 78);
  // A REST move holds the camera for its user until it ends (a stop, or its time).
  EXPECT_EQ(std::string(north.at("holder").as_string()).rfind("local (connection ", 0), 0u);
  const json::value lines = request(port_, http::verb::get, "/api/v1/lines").json();
  EXPECT_EQ(lines.at(0).at("frames").as_int64(), 1);
  EXPECT_TRUE(lines.at(1).at("ok").as_bool());
  ASSERT_EQ(command(port_, 1, "stop").status, 200);
  ASSERT_TRUE(line(0).waitFor(kStop1));
}

TEST_F(GateTest, TokensAndSessionCookiesGuardEveryCall) {
  ASSERT_TRUE(startGate(kUsers));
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
    EXPECT_EQ(ws.connect(port_, c.headers, &refused), c.status == 200);
    if (c.status != 200) {
      EXPECT_EQ(refused, c.status);
    }
  }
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
  foreign["Origin"] = "http://evil.example";
  EXPECT_EQ(command(port_, 1, "left", foreign).status, 403);
  WsClient crossSite;
  int refused = 0;
  EXPECT_FALSE(crossSite.connect(port_, foreign, &refused));
  EXPECT_EQ(refused, 403);
  Headers own = cookie;
  own["Origin"] = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(command(port_, 1, "goto 2", own).status, 200);
  EXPECT_EQ(request(port_, http::verb::post, "/api/v1/logout", "", cookie).status, 200);
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", cookie).status, 401);
  EXPECT_EQ(line(0).frames().size() <= 1u, true);  // only the allowed go-to, if it has arrived
}

// number -> name as listed, the reserved ones as "(reserved)".
std::map<int64_t, std::string> listed(uint16_t port, const Headers& who) {
  std::map<int64_t, std::string> out;
  const json::value v = request(port, http::verb::get, "/api/v1/cameras/1/presets", "", who).json();
  if (!v.is_array()) return out;
  for (const json::value& p : v.as_array()) {
    const json::object& o = p.as_object();
    out[o.at("number").as_int64()] = o.at("reserved").as_bool() ? "(reserved)"
                                     : o.at("name").is_null()   ? "(unnamed)"
                                                                : text(o, "name");
  }
  return out;
}

TEST_F(GateTest, PresetsAreNamedRenamedAndRemovedByAnAdminAndSeenByAll) {
  firstCamera_ = ", \"presets\": {\"1\": \"gate\"}, \"reserved_presets\": [95]";
  ASSERT_TRUE(startGate(kRoles));
  const std::map<int64_t, std::string> seeded = {{1, "gate"}, {95, "(reserved)"}};
  EXPECT_EQ(listed(port_, kEye), seeded);

  const auto name = [](const std::string& n) { return json::serialize(json::object{{"name", n}}); };
  const std::string presets = "/api/v1/cameras/1/presets/";
  struct Refused {
    const char* what;
    http::verb method;
    std::string target, body;
    const Headers& who;
    int status;
  } refused[] = {
      {"an operator names", http::verb::put, presets + "2", name("dock"), kOps, 403},
      {"an operator stores", http::verb::post, presets + "2", "", kOps, 403},
      {"an operator removes", http::verb::delete_, presets + "1", "", kOps, 403},
      {"a viewer names", http::verb::put, presets + "2", name("dock"), kEye, 403},
      {"a reserved number named", http::verb::put, presets + "95", name("home"), kBoss, 400},
      {"a reserved number stored", http::verb::post, presets + "95", "", kBoss, 400},
      {"a name given twice", http::verb::put, presets + "2", name("gate"), kBoss, 400},
      {"a name too long", http::verb::put, presets + "2", name(std::string(65, 'n')), kBoss, 400},
      {"a name with a control character", http::verb::put, presets + "2", name("a\nb"), kBoss, 400},
      {"a name that is not text", http::verb::put, presets + "2", "{\"name\": 2}", kBoss, 400},
      {"no number", http::verb::put, presets + "256", name("dock"), kBoss, 404},
      {"no camera", http::verb::put, "/api/v1/cameras/9/presets/2", name("dock"), kBoss, 404},
      {"a name never given removed", http::verb::delete_, presets + "7", "", kBoss, 404},
  };
  for (const Refused& r : refused) {
    const HttpResult result = request(port_, r.method, r.target, r.body, r.who);
    EXPECT_EQ(result.status, r.status) << r.what << ": " << result.body;
    EXPECT_FALSE(text(result.json().as_object(), "error").empty()) << r.what;
  }
  EXPECT_EQ(listed(port_, kBoss), seeded);

  // Names are text, kept as given; naming and removing send nothing to the camera.
  EXPECT_EQ(
      request(port_, http::verb::put, presets + "2", name("<b>dock</b> & yard"), kBoss).status,
      200);
  EXPECT_EQ(request(port_, http::verb::put, presets + "2", name("dock"), kBoss).status, 200);
  EXPECT_EQ(request(port_, http::verb::put, presets + "1", name("front gate"), kBoss).status, 200);
  EXPECT_EQ(request(port_, http::verb::post, presets + "3", name("yard"), kBoss).status, 200);
  ASSERT_EQ(line(0).waitFor("FF 01 00 03 00 03 07"), 0u);  // set-preset 3, the first frame
  EXPECT_EQ(request(port_, http::verb::delete_, presets + "2", "", kBoss).status, 200);
  const std::map<int64_t, std::string> named = {{1, "front gate"}, {3, "yard"}, {95, "(reserved)"}};
  EXPECT_EQ(listed(port_, kOps), named);
  // A go-to is anyone's but a viewer's, reserved numbers included: that is how a camera's own
  // functions are reached.
  EXPECT_EQ(command(port_, 1, "goto 95", kEye).status, 403);
  EXPECT_EQ(command(port_, 1, "goto 95", kOps).status, 200);
  EXPECT_EQ(line(0).waitFor("FF 01 00 07 00 5F 67"), 1u);
}

TEST_F(GateTest, WithoutUsersOnlyTheLoopbackNameIsAnswered) {
  ASSERT_TRUE(startGate());
  // A page whose own name was pointed at 127.0.0.1 (DNS rebinding) comes with its name.
  EXPECT_EQ(
      request(port_, http::verb::get, "/api/v1/cameras", "", {{"Host", "evil.example"}}).status,
      403);
  EXPECT_EQ(
      request(port_, http::verb::get, "/api/v1/cameras", "", {{"Host", "localhost:1"}}).status,
      200);
  EXPECT_EQ(command(port_, 1, "left", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(text(request(port_, http::verb::get, "/api/v1/session").json().as_object(), "user"),
            "local");
}

}  // namespace
}  // namespace gate_testing
