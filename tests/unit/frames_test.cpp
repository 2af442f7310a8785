// Frames and dispatch: every command code through the exported factory and the operation table,
// the stop rule, refused codes, the speed change, the link and the spare operations.
#include <limits.h>
#include <sys/stat.h>

#include <cmath>

#include "driver/frame.h"
#include "driver/speed_store.h"
#include "driver_test.h"
#include "frame_table.h"

namespace {

using testing_support::Driver;
using testing_support::DriverTest;
using testing_support::FrameBytes;
using testing_support::hex;
using testing_support::impl;

// Runs the driver against a recording transport and compares the seven-byte frames it sends, as
// hex text, with expected bytes. Tests that need a driver make one for a camera id, set its link,
// call Control, then read the captured frames together with lastCommand, the speed word and the
// link. Those three values are the state that decides the next frame, so a test that sends a setup
// command clears the transport before the step it checks, or counts the setup frame too. The speed
// conversion and the frame builder are also called directly, without a driver.
constexpr uint32_t kPort = 9;

// Empty subclasses add no state. They give each group its own suite name while sharing the make()
// and transport that come with DriverTest.
class Dispatch : public DriverTest {};
class SpeedChange : public DriverTest {};
class Link : public DriverTest {};
class SpareOperations : public DriverTest {};

// ---------------------------------------------------------------------------------------------
// The shared frame table (tests/data/frames.txt).

using testing_support::FrameCase;
using testing_support::loadFrameCases;

class FrameTable : public DriverTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTable, SendsTheExpectedFrame) {
  const FrameCase& c = GetParam();
  // The cases are loaded before any test runs, so a table line that could not be read arrives as a
  // case with an error text and fails here.
  ASSERT_TRUE(c.error.empty()) << "frames.txt line " << c.line << ": " << c.error;

  Driver drv = make(1000);
  ASSERT_EQ(drv->SetLink(kPort, c.address, 0), 0);
  // Set after SetLink and before any command, because the frame is built from the speed word held
  // at the time of the call.
  testing_support::setSpeedWord(drv.get(), c.speed);
  size_t expectedCount = 1;
  // Some frames depend on the command sent before them, as a stop does. The earlier command goes
  // through Control as well, so its frame is counted and only the last one is compared with the
  // table.
  if (c.hasBefore) {
    uint8_t beforePreset = 1;  // the preset commands need one; the others ignore it
    ASSERT_EQ(drv->Control(c.before, &beforePreset, 0), PTZ_OK);
    expectedCount = 2;
  }
  uint8_t preset = c.param;
  ASSERT_EQ(drv->Control(c.code, c.hasParam ? &preset : nullptr, 0), PTZ_OK);

  const auto frames = transport.frames();
  ASSERT_EQ(frames.size(), expectedCount);
  for (const auto& f : frames) {
    EXPECT_EQ(f.drv, drv.get());
    EXPECT_EQ(f.port, kPort);
    EXPECT_EQ(f.length, 7u);
    EXPECT_EQ(f.extra, 100u);
  }
  EXPECT_EQ(hex(frames.back().bytes), hex(c.expected));
  EXPECT_EQ(impl(drv)->lastCommand.load(), c.code);
  // Building a frame reads the speed and never writes it.
  EXPECT_EQ(testing_support::speedWord(drv.get()), c.speed);
}

INSTANTIATE_TEST_SUITE_P(Shared, FrameTable, ::testing::ValuesIn(loadFrameCases()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           // googletest accepts only letters, digits and underscores in this name,
                           // so the table line number is joined on without a space or colon.
                           return "line" + std::to_string(info.param.line);
                         });

// ---------------------------------------------------------------------------------------------
// Speed conversion and the pure frame builder.

TEST(PelcoSpeed, MatchesTheHostFormulaForEveryByte) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int v = 0; v <= 255; ++v) {
    // The host computes it in double precision and truncates.
    const int expected = static_cast<int>(std::trunc(v * 62 * 0.01 + 1.0));
    EXPECT_EQ(pelcod::pelcoSpeed(static_cast<uint8_t>(v)), expected) << "host speed " << v;
  }
  // Written-out values guard against the same mistake in both formulas. Host speed 101 gives 63.62
  // and is cut to 63, while 102 gives 64.24 and is cut to 64.
  const std::pair<uint8_t, uint8_t> listed[] = {{0, 1},    {50, 32},  {78, 49},  {100, 63},
                                                {101, 63}, {102, 64}, {255, 159}};
  // A uint8_t would be printed as a character, hence the int.
  for (const auto& [host, pelco] : listed) EXPECT_EQ(pelcod::pelcoSpeed(host), pelco) << int(host);
}

TEST(BuildFrame, StopDependsOnlyOnWhetherTheLastCommandWasPresetFunction9) {
  const int32_t others[] = {INT_MIN, -1, 0,  1,   8,   10,  15,  16,
                            17,      25, 26, 160, 161, 162, 163, INT_MAX};
  for (int32_t last : others) {
    pelcod::Frame f{};
    // Speed 0xFFFF and the argument 7 must leave no trace: the expected bytes after the address
    // are zero, and the checksum is the address alone, 01.
    ASSERT_TRUE(pelcod::buildFrame(PTZ_STOP, 0x01, 0xFFFF, 7, last, f));
    EXPECT_EQ(hex(f.bytes, 7), "FF 01 00 00 00 00 01") << "after " << last;
  }
  pelcod::Frame f{};
  ASSERT_TRUE(pelcod::buildFrame(PTZ_STOP, 0x01, 0xFFFF, 7, PTZ_CAMERA_FUNCTION_9, f));
  // The 03 of the preset function's own frame stays and its 05 becomes 00, so the checksum is 01 +
  // 03 = 04.
  EXPECT_EQ(hex(f.bytes, 7), "FF 01 00 03 00 00 04");
}

TEST(BuildFrame, CodesWithoutAFrameOfTheirOwnBuildNothing) {
  const int32_t codes[] = {0, 18, 21, 22, 27, 100, 159, 160, 161, 162, 163, -1, INT_MIN, INT_MAX};
  for (int32_t code : codes) {
    pelcod::Frame f{};
    EXPECT_FALSE(pelcod::buildFrame(code, 1, 0x4E4E, 5, PTZ_STOP, f)) << "code " << code;
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatch through the operation table.

TEST_F(Dispatch, UnsupportedCodesAreRefusedAndChangeNothing) {
  Driver drv = make(1);
  drv->SetLink(kPort, 1, 0);
  // After preset function 9 a stop differs, so a code that wrongly set lastCommand shows there.
  ASSERT_EQ(drv->Control(PTZ_CAMERA_FUNCTION_9, nullptr, 0), PTZ_OK);
  transport.clear();
  testing_support::setSpeedWord(drv.get(), 0x1234);

  // Filled and not null, so a refusal in the first call below cannot come from a missing
  // parameter. The second call repeats the code with null.
  uint8_t param[16] = {5, 5, 1, 5, 5, 5, 1};
  // Shorter than the builder's list above: 100, 160, 161 and 162 are left out, so having no frame
  // of its own is not taken to mean that Control refuses a code.
  const int32_t codes[] = {0, 18, 21, 22, 27, 159, 163, -1, INT_MIN, INT_MAX};
  for (int32_t code : codes) {
    EXPECT_EQ(drv->Control(code, param, 0), PTZ_UNSUPPORTED) << "code " << code;
    EXPECT_EQ(drv->Control(code, nullptr, 0), PTZ_UNSUPPORTED) << "code " << code;
    EXPECT_EQ(transport.count(), 0u) << "code " << code;
    EXPECT_EQ(impl(drv)->lastCommand.load(), PTZ_CAMERA_FUNCTION_9) << "code " << code;
    EXPECT_EQ(testing_support::speedWord(drv.get()), 0x1234) << "code " << code;
  }
  // GetParamPtr returns the address of the slot, so it is read through once more. A null in it
  // shows that no tour thread was started.
  EXPECT_EQ(*static_cast<void**>(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0)), nullptr);

  ASSERT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);
  ASSERT_EQ(transport.count(), 1u);
  EXPECT_EQ(hex(transport.frames()[0].bytes), "FF 01 00 03 00 00 04");
}

TEST_F(Dispatch, NullParamForCodesThatReadOneIsRefused) {
  Driver drv = make(2);
  drv->SetLink(kPort, 1, 0);
  // A running plain move makes a wrongly accepted speed change visible, since that would send a
  // stop and the move again.
  ASSERT_EQ(drv->Control(PTZ_RIGHT, nullptr, 0), PTZ_OK);
  transport.clear();

  for (int32_t code : {PTZ_GOTO_PRESET, PTZ_SET_PRESET, PTZ_SET_SPEED, PTZ_START_TOUR}) {
    EXPECT_EQ(drv->Control(code, nullptr, 0), PTZ_UNSUPPORTED) << "code " << code;
    EXPECT_EQ(transport.count(), 0u) << "code " << code;
    EXPECT_EQ(impl(drv)->lastCommand.load(), PTZ_RIGHT) << "code " << code;
    EXPECT_EQ(testing_support::speedWord(drv.get()), pelcod::kDefaultSpeed) << "code " << code;
    EXPECT_EQ(*static_cast<void**>(drv->GetParamPtr(PTZ_PARAM_TOUR_THREAD, 0)), nullptr);
  }
  struct stat info;
  EXPECT_NE(stat("ini", &info), 0) << "a refused speed change must not touch the settings file";
}

// The closing stop itself becomes the last command, so the stop after it falls back to the plain
// frame. This is why frames 2 and 3 differ though the calls are the same.
TEST_F(Dispatch, StopAfterPresetFunction9ClosesItOnce) {
  Driver drv = make(3);
  drv->SetLink(kPort, 1, 0);
  ASSERT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);  // nothing moved: sent all the same
  ASSERT_EQ(drv->Control(PTZ_CAMERA_FUNCTION_9, nullptr, 0), PTZ_OK);
  ASSERT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);
  ASSERT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);
  const auto frames = transport.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(hex(frames[0].bytes), "FF 01 00 00 00 00 01");
  EXPECT_EQ(hex(frames[1].bytes), "FF 01 00 03 00 05 09");
  EXPECT_EQ(hex(frames[2].bytes), "FF 01 00 03 00 00 04");
  EXPECT_EQ(hex(frames[3].bytes), "FF 01 00 00 00 00 01");
  EXPECT_EQ(impl(drv)->lastCommand.load(), PTZ_STOP);
}

// The speed change repeats a running plain move at the new speed; diagonals and everything else
// are left alone. Pan 100 and tilt 50 give the Pelco-D speeds 0x3F and 0x20.
TEST_F(SpeedChange, RepeatsOnlyAPlainMove) {
  struct Case {
    int32_t last;  // 0: a fresh object
    // Null when the speed change must send nothing.
    const char* repeated;
  };
  const Case cases[] = {
      {PTZ_UP, "FF 01 00 08 3F 20 68"},
      {PTZ_DOWN, "FF 01 00 10 3F 20 70"},
      {PTZ_LEFT, "FF 01 00 04 3F 20 64"},
      {PTZ_RIGHT, "FF 01 00 02 3F 20 62"},
      {PTZ_UP_LEFT, nullptr},
      {PTZ_UP_RIGHT, nullptr},
      {PTZ_DOWN_LEFT, nullptr},
      {PTZ_DOWN_RIGHT, nullptr},
      {PTZ_CAMERA_FUNCTION_9, nullptr},
      {PTZ_ZOOM_TELE, nullptr},
      {PTZ_STOP, nullptr},
      {PTZ_GOTO_PRESET, nullptr},
      {0, nullptr},
  };
  // The speed is stored under the camera id, so each case takes a new id and does not start from
  // the speed an earlier case stored.
  uint64_t id = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE("last command " + std::to_string(c.last));
    Driver drv = make(id);
    drv->SetLink(kPort, 1, 0);
    uint8_t preset = 2;
    if (c.last != 0) {
      ASSERT_EQ(drv->Control(c.last, &preset, 0), PTZ_OK);
    }
    // Read from the object instead of taken from the table, because the fresh object's case has no
    // command to compare with.
    const int32_t lastBefore = impl(drv)->lastCommand.load();
    transport.clear();

    uint8_t word[2] = {100, 50};
    ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
    // The first byte is the low half of the word: 50 * 256 + 100 = 0x3264.
    EXPECT_EQ(testing_support::speedWord(drv.get()), 0x3264);
    EXPECT_EQ(impl(drv)->lastCommand.load(), lastBefore);
    const auto frames = transport.frames();
    if (c.repeated == nullptr) {
      EXPECT_EQ(frames.size(), 0u);
    } else {
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(hex(frames[0].bytes), "FF 01 00 00 00 00 01");
      EXPECT_EQ(hex(frames[1].bytes), c.repeated);
      for (const auto& f : frames) {
        EXPECT_EQ(f.port, kPort);
        EXPECT_EQ(f.extra, 100u);
      }
    }
    // Stored for the camera: a new object for it starts at the new speed.
    Driver again = make(id);
    EXPECT_EQ(testing_support::speedWord(again.get()), 0x3264);
    ++id;
  }
}

TEST_F(SpeedChange, WhileMovingRightSendsStopThenTheMoveAtTheNewSpeed) {
  Driver drv = make(42);
  drv->SetLink(kPort, 1, 0);
  ASSERT_EQ(drv->Control(PTZ_RIGHT, nullptr, 0), PTZ_OK);
  transport.clear();
  uint8_t word[2] = {100, 100};
  ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  const auto frames = transport.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(hex(frames[0].bytes), "FF 01 00 00 00 00 01");
  EXPECT_EQ(hex(frames[1].bytes), "FF 01 00 02 3F 3F 81");
  // The stop sent in between is not recorded as the last command. If it were, a second speed
  // change during the same move would find a stop and no longer repeat the move.
  EXPECT_EQ(impl(drv)->lastCommand.load(), PTZ_RIGHT);
  // The key is the camera id and the value is the word in decimal: 100 * 256 + 100 = 25700.
  EXPECT_EQ(testing_support::readFile(testing_support::kSpeedPath),
            "[PelcoD_Brastok]\r\n42=25700\r\n");
}

TEST_F(SpeedChange, DuringADiagonalOnlyStoresTheWord) {
  Driver drv = make(43);
  drv->SetLink(kPort, 1, 0);
  ASSERT_EQ(drv->Control(PTZ_UP_LEFT, nullptr, 0), PTZ_OK);
  transport.clear();
  // Different bytes show a swap of pan and tilt. The stored word is 100 * 256 + 10 = 25610.
  uint8_t word[2] = {10, 100};
  ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  EXPECT_EQ(transport.count(), 0u);
  EXPECT_EQ(impl(drv)->lastCommand.load(), PTZ_UP_LEFT);
  EXPECT_EQ(testing_support::readFile(testing_support::kSpeedPath),
            "[PelcoD_Brastok]\r\n43=25610\r\n");
  // The next diagonal uses it.
  ASSERT_EQ(drv->Control(PTZ_UP_LEFT, nullptr, 0), PTZ_OK);
  ASSERT_EQ(transport.count(), 1u);
  // 0C joins up (08) and left (04). Pan 10 gives 7.2, cut to 07, and tilt 100 gives 3F; the
  // checksum is 01 + 0C + 07 + 3F = 53.
  EXPECT_EQ(hex(transport.frames()[0].bytes), "FF 01 00 0C 07 3F 53");
}

// ---------------------------------------------------------------------------------------------
// Link and the spare operations.

TEST_F(Link, KeepsTheLow16BitsOfPortAndAddress) {
  Driver drv = make(4);
  EXPECT_EQ(drv->SetLink(0x12345, 0xABCDE1FF, 77), 0);
  EXPECT_EQ(transport.count(), 0u);
  // The port is the upper half and the address the lower: 0x12345 is cut to 2345 and 0xABCDE1FF to
  // E1FF.
  EXPECT_EQ(impl(drv)->link.load(), 0x2345E1FFu);
  ASSERT_EQ(drv->Control(PTZ_LEFT, nullptr, 0), PTZ_OK);
  ASSERT_EQ(transport.count(), 1u);
  EXPECT_EQ(transport.frames()[0].port, 0x2345u);
  // The link keeps 16 bits of the address, but the frame carries only the low byte, FF. The sum FF
  // + 04 + 31 + 31 is 0x165, and the checksum keeps its low byte, 65.
  EXPECT_EQ(hex(transport.frames()[0].bytes), "FF FF 00 04 31 31 65");

  EXPECT_EQ(drv->SetLink(3, 0x1FF, 0), 0);
  EXPECT_EQ(impl(drv)->link.load(), 0x000301FFu);
  EXPECT_EQ(drv->SetLink(0xFFFF, 0, 0), 0);
  ASSERT_EQ(drv->Control(PTZ_STOP, nullptr, 0), PTZ_OK);
  EXPECT_EQ(transport.frames()[1].port, 0xFFFFu);
  // With address 0 a plain stop has nothing to add up, so the checksum is 00 too.
  EXPECT_EQ(hex(transport.frames()[1].bytes), "FF 00 00 00 00 00 00");
}

// A command sent without a link is neither refused nor held back; it goes out with the zeros a new
// object starts with.
TEST_F(Link, BeforeSetLinkFramesCarryPortAndAddressZero) {
  Driver drv = make(5);
  EXPECT_EQ(impl(drv)->link.load(), 0u);
  ASSERT_EQ(drv->Control(PTZ_LEFT, nullptr, 0), PTZ_OK);
  ASSERT_EQ(transport.count(), 1u);
  EXPECT_EQ(transport.frames()[0].port, 0u);
  EXPECT_EQ(hex(transport.frames()[0].bytes), "FF 00 00 04 31 31 66");
}

TEST_F(SpareOperations, DoNothing) {
  Driver drv = make(6);
  drv->SetLink(kPort, 1, 0);
  drv->Spare1();
  // Both ends of the range and the sign boundary, so a result that depended on an argument would
  // show.
  const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF};
  for (uint32_t v : values) {
    EXPECT_EQ(drv->Spare3(v, v, v), 1);
    EXPECT_EQ(drv->Spare3(0, v, 0xFFFFFFFF - v), 1);
    EXPECT_EQ(drv->Spare4(v, v), 0);
    EXPECT_EQ(drv->Spare4(v, 0), 0);
  }
  EXPECT_EQ(transport.count(), 0u);
  EXPECT_EQ(impl(drv)->lastCommand.load(), PTZ_STOP);
  EXPECT_EQ(testing_support::speedWord(drv.get()), pelcod::kDefaultSpeed);
  // The shift binds tighter than the or, so this is 0x00090001, the link as SetLink left it.
  EXPECT_EQ(impl(drv)->link.load(), kPort << 16 | 1u);
}

}  // namespace
