/* The driver object as a host sees it: its members at their offsets, the spare slots, the
 * destructor slot with and without freeing, Release, and the header's own slot functions. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"

/* ---- lifetime: the object's members, the spare slots, the destructor slot ---- */
void checkLifetime(void) {
  const uint64_t kId = 0x1122334455667788ull;
  PtzDrv* drv = createDriver(kId);
  if (drv == NULL) return;
  PtzDrv* twin = createDriver(kId);
  expect(twin != NULL && twin != drv, "two objects for one camera are not distinct");
  if (twin != NULL) drvRelease(twin);

  expect(MEMBER(drv, uint64_t, kOffDeviceId) == kId, "deviceId at offset %d is 0x%llx",
         kOffDeviceId, (unsigned long long)MEMBER(drv, uint64_t, kOffDeviceId));
  expect(MEMBER(drv, SendFn, kOffSend) == &transportSend, "send at offset %d is not the host's",
         kOffSend);
  expect(MEMBER(drv, uint32_t, kOffLink) == 0, "link is not 0 before SetLink");
  expect(MEMBER(drv, uint16_t, kOffSpeed) == 20046, "speed at offset %d is %u", kOffSpeed,
         MEMBER(drv, uint16_t, kOffSpeed));
  expect(drvGetParamPtr(drv, PTZ_PARAM_SPEED, 0) == (char*)drv + kOffSpeed,
         "GetParamPtr(1) does not point at the speed");
  expect(drvGetParamPtr(drv, PTZ_PARAM_TOUR_THREAD, 0) == (char*)drv + kOffTourThread,
         "GetParamPtr(2) does not point at the tour thread");
  expect(tourThreadOf(drv) == NULL, "a tour thread before any tour");
  expect(drvGetParamPtr(drv, 0, 0) == NULL && drvGetParamPtr(drv, 3, 0) == NULL,
         "GetParamPtr of an unknown selector is not null");

  expect(drvSetLink(drv, 0x12345, 0x6789, 0xFFFFFFFFu) == 0, "SetLink is not 0");
  expect(MEMBER(drv, uint32_t, kOffLink) == 0x23456789u, "link at offset %d is 0x%08x", kOffLink,
         MEMBER(drv, uint32_t, kOffLink));
  drvSpare1(drv);
  expect(drvSpare3(drv, 1, 2, 3) == 1, "Spare3 is not 1");
  expect(drvSpare4(drv, 1, 2) == 0, "Spare4 is not 0");
  transportClear();
  expect(drvControl(drv, PTZ_LEFT, NULL, 0) == 0, "Control(3) is not 0");
  expect(MEMBER(drv, int32_t, kOffLastCommand) == PTZ_LEFT, "lastCommand at offset %d is %d",
         kOffLastCommand, (int)MEMBER(drv, int32_t, kOffLastCommand));
  expect(transportCount() == 1 && transportFrame(0).port == 0x2345,
         "SendFn got port 0x%x, expected the low 16 bits of SetLink's port",
         transportFrame(0).port);
  expect(transportCount() == 1 && transportFrame(0).bytes[1] == 0x89,
         "the frame's address is the low 8 bits of SetLink's address");

  /* Slot 7 with bit 0 set: destroy and free, as a host's delete does. */
  freeWatchSet(drv);
  expect(drvScalarDeletingDestructor(drv, 1) == drv, "slot 7 did not return this");
  expect(freeWatchCount() == 1, "slot 7 with flags 1 freed the object %ld times", freeWatchCount());

  /* Bit 0 clear: destroy only; the memory stays the caller's (both use msvcrt's heap). */
  drv = createDriver(kId);
  if (drv == NULL) return;
  freeWatchSet(drv);
  expect(drvScalarDeletingDestructor(drv, 0) == drv, "slot 7 did not return this");
  expect(freeWatchCount() == 0, "slot 7 with flags 0 freed the object");
  free(drv);

  /* Bit 0 clear during a tour: the tour ends before the destructor returns. */
  drv = createDriver(kId);
  if (drv == NULL) return;
  uint8_t request[1 + 4] = {1, 3, 10, 10, 0};
  expect(drvControl(drv, PTZ_START_TOUR, request, 0) == 0, "the tour did not start");
  transportWaitForCount(1, 10000);
  HANDLE thread = duplicateHandle(tourThreadOf(drv));
  freeWatchSet(drv);
  expect(drvScalarDeletingDestructor(drv, 0) == drv, "slot 7 did not return this");
  expect(freeWatchCount() == 0, "slot 7 with flags 0 freed the object");
  expect(thread != NULL && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0,
         "the tour thread runs on after the destructor");
  if (thread != NULL) CloseHandle(thread);
  free(drv);

  /* Release destroys and frees. */
  drv = createDriver(kId);
  if (drv == NULL) return;
  freeWatchSet(drv);
  drvRelease(drv);
  expect(freeWatchCount() == 1, "Release freed the object %ld times", freeWatchCount());

  /* The public header's own slot functions, as a C host calls them (on i686 a fastcall entry
   * standing in for thiscall: a slip would lose the arguments or the stack). */
  drv = createDriver(kId);
  if (drv == NULL) return;
  transportClear();
  expect(ptzSetLink(drv, 2, 3, 0) == 0 && MEMBER(drv, uint32_t, kOffLink) == 0x00020003u,
         "ptzSetLink set link 0x%08x", MEMBER(drv, uint32_t, kOffLink));
  expect(ptzControl(drv, PTZ_LEFT, NULL, 0) == 0, "ptzControl(3) is not 0");
  expect(transportCount() == 1 && transportFrame(0).port == 2 && transportFrame(0).bytes[1] == 3,
         "ptzControl sent %ld frames (port %u)", transportCount(), transportFrame(0).port);
  expect(ptzGetParamPtr(drv, PTZ_PARAM_SPEED, 0) == (char*)drv + kOffSpeed,
         "ptzGetParamPtr(1) does not point at the speed");
  freeWatchSet(drv);
  ptzRelease(drv);
  expect(freeWatchCount() == 1, "ptzRelease freed the object %ld times", freeWatchCount());
}
