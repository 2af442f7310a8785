/* The preset tour: its thread and members, a replaced list, the stop, and Release during a tour. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"
#include "pelcod_wire.h"

/* The go-to-preset frame for `address` and `preset`. */
static void gotoFrame(uint8_t address, uint8_t preset, uint8_t out[7]) {
  /* The checksum slot stays 0 until the frame lies in `out`. For address 1 and preset 2, bytes 1
     to 5 add up to 1 + 7 + 2 = 0x0A. */
  const uint8_t frame[7] = {0xFF, address, 0x00, 0x07, 0x00, preset, 0};
  memcpy(out, frame, 7);
  out[6] = pelcod_checksum(out);
}

/* ---- tour: start, replace, stop, and Release during a tour ---- */
static int waitForPreset(long from, uint8_t preset, DWORD boundMs, long* at) {
  /* One deadline covers the whole search: each pass waits only for the time still left, so frames
     with other presets cannot stretch the bound. */
  const double deadline = nowMs() + boundMs;
  for (long i = from;; ++i) {
    const double left = deadline - nowMs();
    /* Frame i exists only once the count has reached i + 1, so the wait must come before the read.
       On a timeout `*at` keeps its old value. */
    if (left <= 0 || !transportWaitForCount(i + 1, (DWORD)left)) return 0;
    const SentFrame frame = transportFrame(i);
    if (frame.bytes[3] == 0x07 && frame.bytes[5] == preset) {
      *at = i;
      return 1;
    }
  }
}

/* Runs two drivers in turn. The first is started, given a new list, sent an empty request, stopped
   twice and then moved by hand; the second is released while its tour is sending. The steps on one
   driver build on each other: the recorded frame positions and the expected speeds depend on what
   was sent before. */
void checkTour(void) {
  PtzDrv* drv = createDriver(42);
  if (drv == NULL) return;
  drvSetLink(drv, 3, 1, 0);
  transportClear();

  /* Stops (preset, pan, tilt, dwell): the thread waits stop 0's dwell, then goes to 1, 2, 0, ... */
  uint8_t request[1 + 3 * 4] = {3, 1, 10, 20, 1, 2, 30, 40, 0, 3, 50, 60, 1};
  expect(drvControl(drv, PTZ_START_TOUR, request, 0) == 0, "Control(161) is not 0");
  HANDLE thread = tourThreadOf(drv);
  expect(thread != NULL && MEMBER(drv, HANDLE, kOffTourThread) == thread,
         "no tour thread handle after the start");
  /* A wait of 0 ms only polls: WAIT_TIMEOUT means that the thread has not ended. */
  expect(thread != NULL && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT,
         "the tour thread handle is not a running thread");
  HANDLE event = MEMBER(drv, HANDLE, kOffTourStopEvent);
  expect(event != NULL && WaitForSingleObject(event, 0) == WAIT_TIMEOUT,
         "the stop event member is not an unsignalled event");
  expect(MEMBER(drv, int32_t, kOffTourCount) == 3 && MEMBER(drv, void*, kOffTourList) != NULL,
         "tourCount/tourList are %d/%p", (int)MEMBER(drv, int32_t, kOffTourCount),
         MEMBER(drv, void*, kOffTourList));
  /* The stop clears the member, so the exit checks below need a handle of their own, which this
     function closes. */
  HANDLE watched = duplicateHandle(thread);

  uint8_t expected[7];
  if (expect(transportWaitForCount(3, 15000), "the tour sent %ld frames, expected 3",
             transportCount())) {
    /* Stop 0 holds preset 1. The thread begins by waiting there, so the first frame sent is for
       stop 1 (preset 2) and preset 1 comes last. */
    const uint8_t order[3] = {2, 3, 1};
    for (int i = 0; i < 3; ++i) {
      gotoFrame(1, order[i], expected);
      expectFrame(i, expected, "tour step");
      expect(transportFrame(i).thread != GetCurrentThreadId() && transportFrame(i).port == 3,
             "tour frames come from the tour thread on port 3");
    }
  }

  /* A replaced list takes effect at the thread's next step; no second thread starts. */
  uint8_t replacement[1 + 4] = {1, 9, 70, 80, 1};
  expect(drvControl(drv, PTZ_START_TOUR, replacement, 0) == 0, "replacing the tour is not 0");
  expect(tourThreadOf(drv) == thread, "replacing the tour started another thread");
  long at = -1;
  /* The search starts at the current count and preset 9 is not in the first list, so a match can
     only come from the replacement. Frames of the old list that still arrive are passed over. */
  expect(waitForPreset(transportCount(), 9, 15000, &at), "the replaced list never took effect");
  uint8_t empty[1] = {0};
  expect(drvControl(drv, PTZ_START_TOUR, empty, 0) == 2, "an empty request is not 2");
  expect(tourThreadOf(drv) == thread && MEMBER(drv, int32_t, kOffTourCount) == 1,
         "an empty request changed the running tour");
  /* Starting at `at + 1` skips the frame already found, so this takes a further step of the tour. */
  expect(waitForPreset(at + 1, 9, 15000, &at), "the tour stopped after an empty request");

  const double before = nowMs();
  expect(drvControl(drv, PTZ_STOP_TOUR, NULL, 0) == 0, "Control(162) is not 0");
  const double took = nowMs() - before;
  /* Taken once the stop has returned. The two manual frames below must land exactly at this index
     and the next, so a late tour frame would upset the count. */
  const long sentAtStop = transportCount();
  expect(tourThreadOf(drv) == NULL && MEMBER(drv, HANDLE, kOffTourStopEvent) == NULL &&
             MEMBER(drv, void*, kOffTourList) == NULL,
         "the tour's members are not cleared by the stop");
  DWORD exitCode = 0;
  /* The poll shows that the thread had already ended when the stop returned, without further
     waiting here. The exit code must be 0 as well, which a thread terminated with another code
     would not give. */
  expect(watched != NULL && WaitForSingleObject(watched, 0) == WAIT_OBJECT_0 &&
             GetExitCodeThread(watched, &exitCode) && exitCode == 0,
         "the waiting tour thread did not end by itself (exit code 0x%lx)", exitCode);
  printf("tour: stop of a waiting tour took %.1f ms\n", took);
  if (watched != NULL) CloseHandle(watched);
  expect(drvControl(drv, PTZ_STOP_TOUR, NULL, 0) == 0, "a second stop is not 0");

  /* The host's next move uses the speeds of the stop last reached; its stop is the plain one. */
  expect(speedOf(drv) == (70 | 80 << 8), "the speed after the tour is 0x%04x", speedOf(drv));
  expect(MEMBER(drv, int32_t, kOffLastCommand) == PTZ_GOTO_PRESET,
         "lastCommand is %d after the tour", (int)MEMBER(drv, int32_t, kOffLastCommand));
  drvControl(drv, PTZ_LEFT, NULL, 0);
  drvControl(drv, PTZ_STOP, NULL, 0);
  /* Speeds 70 and 80 are expected on the wire as 44 and 50. The checksum is 1 + 4 + 44 + 50 = 99,
     or 0x63. */
  const uint8_t move[7] = {0xFF, 0x01, 0x00, 0x04, 44, 50, (uint8_t)(1 + 4 + 44 + 50)};
  const uint8_t stop[7] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  expect(transportCount() == sentAtStop + 2, "frames arrived after the stop");
  expectFrame(sentAtStop, move, "move after the tour");
  expectFrame(sentAtStop + 1, stop, "stop after the tour");
  /* The watch is set before Release, because the object must not be touched afterwards. */
  freeWatchSet(drv);
  drvRelease(drv);
  expect(freeWatchCount() == 1, "Release after a tour did not free the object");

  /* Release while the thread sends as fast as the line allows (every dwell 0). */
  drv = createDriver(43);
  if (drv == NULL) return;
  drvSetLink(drv, 3, 2, 0);
  transportClear();
  uint8_t busy[1 + 2 * 4] = {2, 4, 1, 1, 0, 5, 2, 2, 0};
  expect(drvControl(drv, PTZ_START_TOUR, busy, 0) == 0, "the busy tour did not start");
  /* Duplicated before Release, since the member cannot be read once the object is freed. */
  watched = duplicateHandle(tourThreadOf(drv));
  expect(transportWaitForCount(10, 15000), "the busy tour sent only %ld frames", transportCount());
  freeWatchSet(drv);
  drvRelease(drv);
  expect(freeWatchCount() == 1, "Release during a tour did not free the object");
  expect(watched != NULL && WaitForSingleObject(watched, 0) == WAIT_OBJECT_0 &&
             GetExitCodeThread(watched, &exitCode) && exitCode == 0,
         "the tour thread runs on after Release (exit code 0x%lx)", exitCode);
  if (watched != NULL) CloseHandle(watched);
  const long afterRelease = transportCount();
  int wellFormed = 1;
  /* The result is and-ed together, so one wrong frame keeps it 0. At most the first 4096 frames
     are looked at. */
  for (long i = 0; i < afterRelease && i < 4096; ++i) {
    const SentFrame f = transportFrame(i);
    wellFormed &= f.bytes[1] == 2 && f.bytes[3] == 0x07 && (f.bytes[5] == 4 || f.bytes[5] == 5);
  }
  expect(wellFormed, "the busy tour sent a frame other than go-to-preset 4 or 5");
}
