// The camera service on its own, judged by the frames its line received: who may do what, a
// move's own speed, the end of every move, the lock across operators, axes merged into one
// frame, named presets, and the events its front ends show.
#include "ptzgate/camera_service.h"

#include <unistd.h>

#include "service_fixture.h"

namespace service_testing {
namespace {

using ptzgate::Axes;
using ptzgate::MoveEnd;
using ptzgate::MoveRequest;
using ptzgate::Role;
using V = std::vector<std::string>;

const std::string kLeft1 = "FF 01 00 04 31 31 67";
const std::string kStop1 = "FF 01 00 00 00 00 01";

MoveRequest moving(Axes axes, MoveEnd end = MoveEnd::hold()) {
  MoveRequest request;
  request.axes = axes;
  request.end = end;
  return request;
}
MoveRequest left(MoveEnd end = MoveEnd::hold()) { return moving(Axes{-1, 0, 0, 0, 0}, end); }

TEST_F(ServiceTest, EachRoleSendsOnlyWhatItMay) {
  startService();
  CameraService& s = *service_;
  const Operator viewer = who(1, Role::Viewer), op = who(2), admin = who(3, Role::Admin);
  struct Case {
    const char* what;
    Status status;
    std::function<ptzgate::Outcome()> call;
  } cases[] = {
      {"a viewer's move", Status::Forbidden, [&] { return s.move(1, viewer, left()); }},
      {"a viewer's go-to", Status::Forbidden, [&] { return s.gotoPreset(1, viewer, 3); }},
      {"a viewer's stop", Status::Ok, [&] { return s.stop(1, viewer); }},
      {"an operator's preset", Status::Forbidden, [&] { return s.setPreset(1, op, 2, "dock"); }},
      {"an operator's name", Status::Forbidden, [&] { return s.namePreset(1, op, 2, "dock"); }},
      {"an operator's take", Status::Forbidden, [&] { return s.take(1, op); }},
      {"an operator's go-to", Status::Ok, [&] { return s.gotoPreset(1, op, 3); }},
      {"an admin's preset", Status::Ok, [&] { return s.setPreset(1, admin, 2, "dock"); }},
      {"an unknown camera", Status::NotFound, [&] { return s.stop(9, admin); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call().status, c.status) << c.what;
  EXPECT_EQ(settled(), (V{kStop1, "FF 01 00 07 00 03 0B", "FF 01 00 03 00 02 06"}));
}

TEST_F(ServiceTest, AMovesOwnSpeedGoesOutAndIsNeverStored) {
  startService();
  MoveRequest fast = left();
  fast.speed = ptzgate::Speed{100, 100};
  ASSERT_TRUE(service_->move(1, who(1), fast).ok());
  ASSERT_TRUE(waitFrames(1));
  EXPECT_EQ(frames().back(), "FF 01 00 04 3F 3F 83");
  // The stored speed is what it was: the state says so, and the settings file was not written.
  EXPECT_EQ(service_->state(1)->speed.pan, 78);
  EXPECT_NE(access("ini/PTZ.ini", F_OK), 0);
  // A repeat at another speed is a new move; one at the same speed only re-arms.
  // (Each frame is awaited: a stop replaces a move that has not gone out yet.)
  fast.speed = ptzgate::Speed{50, 50};
  ASSERT_TRUE(service_->move(1, who(1), fast).ok());
  ASSERT_TRUE(service_->move(1, who(1), fast).ok());
  ASSERT_TRUE(waitFrames(2));
  ASSERT_TRUE(service_->release(1, who(1)).ok());
  ASSERT_TRUE(service_->move(1, who(1), left()).ok());
  ASSERT_TRUE(waitFrames(4));
  ASSERT_TRUE(service_->release(1, who(1)).ok());
  EXPECT_EQ(settled(), (V{"FF 01 00 04 3F 3F 83", "FF 01 00 04 20 20 45", kStop1, kLeft1, kStop1}));
  // A stored speed change says whether it was stored.
  const ptzgate::Outcome stored = service_->setSpeed(1, who(1), ptzgate::Speed{40, 40});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.speedStored, std::optional<bool>(true)) << stored.notStoredWhy;
  EXPECT_EQ(service_->state(1)->speed.pan, 40);
}

TEST_F(ServiceTest, EveryMoveEndsByItselfOnTime) {
  startService([](ptzgate::Config& c) { c.holdMs = 200; });
  struct Case {
    const char* what;
    MoveEnd end;
    std::chrono::milliseconds at;
  } cases[] = {
      {"a hold not repeated", MoveEnd::hold(), 200ms},
      {"a timed move", MoveEnd::afterTime(400ms), 400ms},
  };
  for (const Case& c : cases) {
    const std::size_t before = frames().size();
    const auto asked = Clock::now();
    ASSERT_TRUE(service_->move(1, who(1), left(c.end)).ok()) << c.what;
    ASSERT_TRUE(waitFrames(before + 2)) << c.what;
    const auto stoppedAt = Clock::now();
    EXPECT_EQ(frames()[before + 1], kStop1) << c.what;
    EXPECT_GE(stoppedAt - asked, c.at) << c.what;
    EXPECT_FALSE(service_->state(1)->holder) << c.what;
  }
  EXPECT_EQ(service_->deadmanStops(), 2u);
}

TEST_F(ServiceTest, AStopFromAnyoneEndsTheHoldAndTheHoldersRepeatsDoNothing) {
  startService([](ptzgate::Config& c) { c.holdMs = 20000; });
  const Operator a = who(1), b = who(2, Role::Operator, "guard");
  ASSERT_TRUE(service_->move(1, a, left()).ok());
  const ptzgate::Outcome held = service_->move(1, b, left());
  EXPECT_EQ(held.status, Status::Held);
  EXPECT_NE(held.message.find("held by ops (connection 1)"), std::string::npos) << held.message;
  ASSERT_TRUE(service_->stop(1, b).ok());
  EXPECT_EQ(service_->move(1, a, left()).status, Status::HoldEnded);
  EXPECT_EQ(service_->move(1, a, left()).status, Status::HoldEnded);
  EXPECT_EQ(settled(), (V{kLeft1, kStop1}));
  // Let go and pressed again, the holder moves the camera again.
  ASSERT_TRUE(service_->release(1, a).ok());
  ASSERT_TRUE(service_->move(1, a, left()).ok());
  ASSERT_TRUE(waitFrames(4));
  // A connection that goes stops what it holds.
  service_->connectionGone(a.connection);
  EXPECT_EQ(settled(), (V{kLeft1, kStop1, kStop1, kLeft1, kStop1}));
}

TEST_F(ServiceTest, AnAdminTakesACameraOverWithAStop) {
  startService([](ptzgate::Config& c) { c.holdMs = 20000; });
  const Operator a = who(1), admin = who(2, Role::Admin, "boss");
  ASSERT_TRUE(service_->move(1, a, left()).ok());
  ASSERT_TRUE(waitFrames(1));
  ASSERT_TRUE(service_->take(1, admin).ok());
  ASSERT_TRUE(service_->state(1)->holder);
  EXPECT_EQ(service_->state(1)->holder->user, "boss");
  const ptzgate::Outcome refused = service_->move(1, a, left());
  EXPECT_EQ(refused.status, Status::Held);
  EXPECT_NE(refused.message.find("boss"), std::string::npos) << refused.message;
  ASSERT_TRUE(service_->move(1, admin, moving(Axes{1, 0, 0, 0, 0})).ok());
  EXPECT_EQ(settled(), (V{kLeft1, kStop1, "FF 01 00 02 31 31 65"}));
}

TEST_F(ServiceTest, AxesLeftOutKeepWhatTheyDoWhereOneFrameCanCarryThem) {
  startService();
  const Operator a = who(1);
  struct Case {
    Axes axes;
    Status status;
    std::string frame;  // empty: nothing goes out
  } cases[] = {
      {Axes{-1, {}, {}, {}, {}}, Status::Ok, kLeft1},
      {Axes{{}, 1, {}, {}, {}}, Status::Ok, "FF 01 00 0C 31 31 6F"},  // up-left: the pan kept
      {Axes{{}, {}, 1, {}, {}}, Status::Ok,
       "FF 01 00 20 00 00 21"},                          // zoom alone: pan and tilt stop
      {Axes{1, {}, 1, {}, {}}, Status::BadRequest, ""},  // no frame carries both
      {Axes{2, {}, {}, {}, {}}, Status::BadRequest, ""},
      {Axes{{}, {}, 0, {}, {}}, Status::Ok, kStop1},  // every axis at rest: a stop
  };
  V expected;
  for (const Case& c : cases) {
    EXPECT_EQ(service_->move(1, a, moving(c.axes)).status, c.status) << c.frame;
    if (!c.frame.empty()) expected.push_back(c.frame);
    ASSERT_TRUE(waitFrames(expected.size()));
  }
  EXPECT_EQ(settled(), expected);
}

TEST_F(ServiceTest, PresetNamesAreUniqueKeptAcrossARestartAndReservedNumbersRefused) {
  auto seeded = [](ptzgate::Config& c) {
    c.lines[0].cameras[0].presets = {{1, "Gate"}};
    c.lines[0].cameras[0].reservedPresets = {95};
  };
  startService(seeded);
  const Operator admin = who(1, Role::Admin);
  CameraService& s = *service_;
  EXPECT_EQ(s.setPreset(1, admin, 95, "home").status, Status::BadRequest);
  EXPECT_EQ(s.namePreset(1, admin, 95, "home").status, Status::BadRequest);
  EXPECT_EQ(s.setPreset(1, admin, 2, " gate ").status, Status::BadRequest);  // case and blanks
  EXPECT_EQ(s.setPreset(1, admin, 2, std::string(65, 'x')).status, Status::BadRequest);
  EXPECT_EQ(s.setPreset(1, admin, 2, "bad\x1b[2J").status, Status::BadRequest);
  EXPECT_TRUE(s.setPreset(1, admin, 2, " Dock ").ok());
  EXPECT_TRUE(s.namePreset(1, admin, 1, "North gate").ok());
  EXPECT_TRUE(s.gotoPreset(1, admin, 95).ok());  // a camera's own function is reached by a go-to
  EXPECT_TRUE(s.setPreset(1, admin, 3).ok());    // set without a name: known, unnamed
  EXPECT_TRUE(s.clearPreset(1, admin, 3).ok());
  EXPECT_EQ(s.clearPreset(1, admin, 3).status, Status::NotFound);
  EXPECT_EQ(settled(), (V{"FF 01 00 03 00 02 06", "FF 01 00 07 00 5F 67", "FF 01 00 03 00 03 07"}));
  EXPECT_FALSE(events_.presets.empty());

  auto names = [](const std::vector<ptzgate::Preset>& presets) {
    V out;
    for (const auto& p : presets) out.push_back(std::to_string(p.number) + "=" + p.name);
    return out;
  };
  EXPECT_EQ(names(s.presets(1)), (V{"1=North gate", "2=Dock"}));
  // A restart reads what was kept: the admin's rename stands over the configuration's seed.
  TearDown();
  startService(seeded);
  EXPECT_EQ(names(service_->presets(1)), (V{"1=North gate", "2=Dock"}));
  EXPECT_TRUE(service_->presets(2).empty());
}

TEST_F(ServiceTest, EventsTellTheChangeAndCarryTheDecodedFrame) {
  startService();
  ASSERT_TRUE(service_->move(1, who(1), left()).ok());
  ASSERT_TRUE(runUntil([&] { return !events_.frames.empty(); }));
  const ptzgate::FrameRecord& frame = events_.frames.back();
  EXPECT_EQ(frame.camera, 1u);
  EXPECT_EQ(frame.hex, kLeft1);
  EXPECT_EQ(frame.text, "pan left 49");
  EXPECT_NE(frame.json.find("\"action\":\"left\""), std::string::npos) << frame.json;
  const ptzgate::CameraState& state = *service_->state(1);
  EXPECT_TRUE(state.panTiltMoving);
  EXPECT_FALSE(state.lensMoving);
  EXPECT_EQ(state.motion, "pan left 49");
  ASSERT_TRUE(state.holder);
  EXPECT_FALSE(events_.changed.empty());
  // A go-to counts as moving while the head travels, and a version tells each change apart.
  const uint64_t version = state.version;
  ASSERT_TRUE(service_->gotoPreset(1, who(1), 4).ok());
  ASSERT_TRUE(runUntil([&] { return state.atPreset == std::optional<uint8_t>(4); }));
  EXPECT_TRUE(state.settling);
  EXPECT_TRUE(state.moving());
  EXPECT_FALSE(state.panTiltMoving);
  EXPECT_GT(state.version, version);
}

}  // namespace
}  // namespace service_testing
