#include "ptzgate/line_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ptzgate {
namespace {

// A frame told apart by its camera and a tag in the last data byte.
QueuedFrame frame(std::size_t camera, FrameClass kind, uint8_t tag) {
  QueuedFrame f;
  f.camera = camera;
  f.frameClass = kind;
  f.out.bytes = {0xFF, static_cast<uint8_t>(camera), 0, 0, 0, tag, 0};
  return f;
}

// "camera:tag" for each frame in the order the line gets them.
std::vector<std::string> drain(LineQueue& queue) {
  std::vector<std::string> out;
  while (auto f = queue.pop())
    out.push_back(std::to_string(f->camera) + ":" + std::to_string(f->out.bytes[5]));
  return out;
}

using K = FrameClass;
using V = std::vector<std::string>;

TEST(LineQueue, ANewerMoveReplacesTheWaitingMoveInItsPlace) {
  LineQueue queue;
  queue.push(frame(1, K::Move, 1));
  queue.push(frame(2, K::Other, 1));
  queue.push(frame(1, K::Move, 2));
  queue.push(frame(1, K::Move, 3));
  EXPECT_EQ(queue.waiting(), 2u);
  EXPECT_EQ(drain(queue), (V{"1:3", "2:1"}));
}

TEST(LineQueue, AMoveBehindAnotherFrameOfItsCameraIsNotMerged) {
  LineQueue queue;
  queue.push(frame(1, K::Move, 1));
  queue.push(frame(1, K::Other, 2));  // a go-to between the two moves
  queue.push(frame(1, K::Move, 3));
  EXPECT_EQ(drain(queue), (V{"1:1", "1:2", "1:3"}));
}

TEST(LineQueue, AStopGoesBeforeOtherCamerasInPlaceOfItsCamerasWaitingMoves) {
  LineQueue queue;
  V replaced;
  auto push = [&](const QueuedFrame& f) {
    queue.push(f, [&](const QueuedFrame& gone) {
      replaced.push_back(std::to_string(gone.camera) + ":" + std::to_string(gone.out.bytes[5]));
    });
  };
  for (uint8_t i = 1; i <= 3; ++i) push(frame(2, K::Other, i));
  push(frame(3, K::Other, 1));
  push(frame(1, K::Move, 1));
  push(frame(1, K::Stop, 2));  // the move that has not gone out needs no stop after it
  push(frame(1, K::Move, 3));  // a move after a stop never replaces the stop
  push(frame(1, K::Move, 4));
  push(frame(1, K::Stop, 5));  // one stop says it all
  EXPECT_EQ(replaced, (V{"1:1", "1:3", "1:2", "1:4"}));
  EXPECT_EQ(drain(queue), (V{"1:5", "2:1", "3:1", "2:2", "2:3"}));
}

TEST(LineQueue, StopsComeFirstButAfterTheirOwnCamerasEarlierFrames) {
  LineQueue queue;
  queue.push(frame(2, K::Other, 1));
  queue.push(frame(2, K::Other, 2));
  queue.push(frame(1, K::Other, 1));  // a preset stored, then its camera's stop: in that order
  queue.push(frame(1, K::Stop, 2));
  queue.push(frame(3, K::Stop, 1));
  EXPECT_EQ(drain(queue), (V{"1:1", "1:2", "3:1", "2:1", "2:2"}));
}

TEST(LineQueue, AStopReplacesItsCamerasWaitingGoTosAndKeepsItsOtherFrames) {
  LineQueue queue;
  V replaced;
  auto push = [&](const QueuedFrame& f) {
    queue.push(f, [&](const QueuedFrame& gone) {
      replaced.push_back(std::to_string(gone.camera) + ":" + std::to_string(gone.out.bytes[5]));
    });
  };
  push(frame(2, K::Travel, 1));
  for (uint8_t i = 1; i <= 30; ++i) push(frame(1, K::Travel, i));
  push(frame(1, K::Other, 31));
  push(frame(1, K::Travel, 32));
  push(frame(1, K::Stop, 33));
  EXPECT_EQ(replaced.size(), 31u);
  EXPECT_EQ(drain(queue), (V{"1:31", "1:33", "2:1"}));
}

TEST(LineQueue, OtherFramesKeepTheirOrderAndCamerasTakeTurns) {
  LineQueue queue;
  for (uint8_t i = 1; i <= 4; ++i) queue.push(frame(1, K::Other, i));
  queue.push(frame(2, K::Other, 1));
  queue.push(frame(3, K::Other, 1));
  queue.push(frame(2, K::Other, 2));
  EXPECT_EQ(queue.waiting(1), 4u);
  EXPECT_EQ(drain(queue), (V{"1:1", "2:1", "3:1", "1:2", "2:2", "1:3", "1:4"}));
  EXPECT_EQ(queue.waiting(), 0u);
}

TEST(LineQueue, EveryCameraGetsItsTurnWhateverTheOthersSend) {
  // 256 cameras each pressing once while one of them keeps changing its mind: each press is
  // served within one round of the line.
  LineQueue queue;
  for (std::size_t camera = 0; camera < 256; ++camera) queue.push(frame(camera, K::Move, 1));
  std::vector<bool> served(256, false);
  for (int round = 0; round < 256; ++round) {
    queue.push(frame(0, K::Move, static_cast<uint8_t>(round)));
    auto f = queue.pop();
    ASSERT_TRUE(f);
    served[f->camera] = true;
  }
  EXPECT_EQ(std::count(served.begin(), served.end(), true), 256);
}

TEST(LineQueue, ClearGivesUpEverything) {
  LineQueue queue;
  queue.push(frame(1, K::Stop, 1));
  queue.push(frame(2, K::Other, 1));
  EXPECT_EQ(queue.waiting(), 2u);
  queue.clear();
  EXPECT_FALSE(queue.pop());
  queue.push(frame(2, K::Other, 2));
  EXPECT_EQ(drain(queue), (V{"2:2"}));
}

TEST(LineQueue, FramesAreClassedByWhatTheyAskOfTheCamera) {
  EXPECT_EQ(classify({0xFF, 1, 0, 0x04, 0x31, 0x31, 0x67}), K::Move);
  EXPECT_EQ(classify({0xFF, 1, 0, 0x20, 0, 0, 0x21}), K::Move);  // zoom
  EXPECT_EQ(classify({0xFF, 1, 0, 0, 0, 0, 1}), K::Stop);
  EXPECT_EQ(classify({0xFF, 1, 0, 0x07, 0, 3, 0x0B}), K::Travel);
  EXPECT_EQ(classify({0xFF, 1, 0, 0x03, 0, 0, 0x04}), K::Other);  // set preset 0 after function 9
}

}  // namespace
}  // namespace ptzgate
