/* A tour thread stuck inside the host's SendFn: the stop and Release give up on it after their
 * bound without killing it, and the module stays loaded until it has left. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"

/* ---- blocked: stopping a tour whose thread is stuck in SendFn ---- */
typedef struct HostCommand {
  PtzDrv* drv;
  int32_t code;
  int32_t result;
} HostCommand;

static DWORD WINAPI runHostCommand(LPVOID parameter) {
  HostCommand* command = (HostCommand*)parameter;
  command->result = drvControl(command->drv, command->code, NULL, 0);
  return 0;
}

/* Control on a thread of the host's, given `boundMs` to come back; a host blocked for good on its
 * own line lock would hang here, so the check gives up and reports it instead. */
static int controlWithin(PtzDrv* drv, int32_t code, DWORD boundMs) {
  HostCommand command = {drv, code, -1};
  HANDLE thread = CreateThread(NULL, 0, runHostCommand, &command, 0, NULL);
  if (!expect(thread != NULL, "no thread for the host's command")) return 0;
  const int done = WaitForSingleObject(thread, boundMs) == WAIT_OBJECT_0;
  if (!expect(done, "Control(%d) did not come back within %lu ms: the host's line is locked",
              (int)code, boundMs)) {
    printf("blocked: 0 passed, %d failed\n", checksFailed());
    ExitProcess(1);
  }
  CloseHandle(thread);
  return expect(command.result == 0, "Control(%d) gave %d", (int)code, (int)command.result);
}

/* Starts a one-stop tour whose thread then hangs in SendFn for `blockMs`; the handle of that
 * thread (a duplicate, closed by the caller), or null when it never got there. */
static HANDLE startStuckTour(PtzDrv* drv, DWORD blockMs) {
  transportClear();
  transportSetBlockMs(blockMs);
  uint8_t request[1 + 4] = {1, 6, 10, 10, 0};
  expect(drvControl(drv, PTZ_START_TOUR, request, 0) == 0, "the tour did not start");
  HANDLE watched = duplicateHandle(tourThreadOf(drv));
  if (!expect(WaitForSingleObject(transportBlockedEvent(), 10000) == WAIT_OBJECT_0,
              "the tour thread never entered SendFn")) {
    transportSetBlockMs(0);
    if (watched != NULL) CloseHandle(watched);
    return NULL;
  }
  return watched;
}

/* The stop gives up on the thread after its bound and never kills it: the thread holds the host's
 * line lock inside SendFn, and a killed thread would leave it held for good. The host's next
 * command waits for the straggler to leave SendFn and then goes through; the straggler sends
 * nothing more and records nothing. */
void stopWhileBlocked(int byRelease) {
  const DWORD kBlockMs = 2500;
  PtzDrv* drv = createDriver(44);
  if (drv == NULL) return;
  drvSetLink(drv, 1, 1, 0);
  HANDLE watched = startStuckTour(drv, kBlockMs);
  if (watched == NULL) return;
  freeWatchSet(drv);
  const double before = nowMs();
  if (byRelease) {
    drvRelease(drv);
  } else {
    expect(drvControl(drv, PTZ_STOP_TOUR, NULL, 0) == 0, "Control(162) is not 0");
  }
  const double took = nowMs() - before;
  transportSetBlockMs(0);
  const char* what = byRelease ? "Release" : "stopTour";
  printf("blocked: %s with the thread stuck in SendFn took %.1f ms\n", what, took);
  expect(took >= 1000.0 && took < 2000.0, "%s took %.1f ms, expected about 1010", what, took);
  expect(watched != NULL && WaitForSingleObject(watched, 0) == WAIT_TIMEOUT,
         "%s: the stuck thread did not run on inside SendFn", what);

  if (!byRelease) {
    expect(tourThreadOf(drv) == NULL && MEMBER(drv, HANDLE, kOffTourStopEvent) == NULL,
           "the tour's handles are set after the stop");
    /* The host moves the camera while the straggler still holds its line lock. */
    const double moveAt = nowMs();
    controlWithin(drv, PTZ_LEFT, 10000);
    printf("blocked: the host's Left went through after %.1f ms\n", nowMs() - moveAt);
  }
  DWORD exitCode = 0xDEADu;
  expect(watched != NULL && WaitForSingleObject(watched, 10000) == WAIT_OBJECT_0 &&
             GetExitCodeThread(watched, &exitCode) && exitCode == 0,
         "%s: the stuck thread did not end on its own (exit code 0x%lx)", what, exitCode);
  if (watched != NULL) CloseHandle(watched);
  if (byRelease) {
    expect(freeWatchCount() == 1, "Release with a stuck tour did not free the object");
    expect(transportCount() == 1, "%ld frames after a Release with a stuck tour", transportCount());
    return;
  }
  /* Nothing from the straggler: the go-to it was stuck in, then the host's Left, which is still
   * the command a speed change repeats. */
  expect(transportCount() == 2, "%ld frames, expected the stuck go-to and the host's move",
         transportCount());
  expect(MEMBER(drv, int32_t, kOffLastCommand) == PTZ_LEFT,
         "the straggler rewrote lastCommand to %d", (int)MEMBER(drv, int32_t, kOffLastCommand));
  transportClear();
  uint8_t speed[2] = {100, 100};
  expect(drvControl(drv, PTZ_SET_SPEED, speed, 0) == 0, "Control(160) is not 0");
  const uint8_t stop[7] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  const uint8_t left[7] = {0xFF, 0x01, 0x00, 0x04, 0x3F, 0x3F, 0x83};
  if (expect(transportCount() == 2, "the speed change sent %ld frames, expected 2",
             transportCount())) {
    expectFrame(0, stop, "speed change after a stuck stop");
    expectFrame(1, left, "speed change after a stuck stop");
  }
  drvRelease(drv);
  expect(freeWatchCount() == 1, "Release after a stuck stop did not free the object");
}

/* The host releases the camera while its tour thread is stuck in SendFn and unloads the module.
 * The thread's own reference keeps the module loaded until the thread has returned from SendFn
 * and ended; then the module goes. */
int unloadWhileBlocked(HMODULE module, const char* name) {
  PtzDrv* drv = createDriver(45);
  if (drv == NULL) return 0;
  HANDLE watched = startStuckTour(drv, 2500);
  if (watched == NULL) return 0;
  drvRelease(drv);
  transportSetBlockMs(0);
  expect(FreeLibrary(module), "FreeLibrary failed with error %lu", GetLastError());
  expect(GetModuleHandleA(name) != NULL,
         "the module was unloaded while its tour thread was still inside SendFn");
  expect(watched != NULL && WaitForSingleObject(watched, 10000) == WAIT_OBJECT_0,
         "the stuck thread did not end after SendFn returned");
  if (watched != NULL) CloseHandle(watched);
  expect(GetModuleHandleA(name) == NULL, "the module stays loaded after its thread ended");
  expect(transportCount() == 1, "%ld frames after the unload, expected the stuck one",
         transportCount());
  return 1;
}
