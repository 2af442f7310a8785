/* How a host built by Microsoft's compiler calls the module: the three exports (stdcall on i686)
 * and the eight operations of a driver object by slot index (thiscall on i686: `this` in ECX, the
 * callee removes its arguments). On i686 every call goes through an assembly thunk that measures
 * how many argument bytes the callee removed and whether it kept the registers a caller relies
 * on; any difference is recorded as a failure. On x64 there is one convention, and the calls are
 * plain calls through typed pointers. */
#ifndef TESTS_WINE_HOST_ABI_H
#define TESTS_WINE_HOST_ABI_H

#include <windows.h>

#include <stdint.h>

#include "PelcoD_Brastok.h"

/* Resolves the three exports by name and by ordinal; false (with failures recorded) when a name
 * is missing or the two ways disagree. */
int abiResolveExports(HMODULE module);

int32_t abiGetDrvInfo(char* text, int32_t* info1, int32_t* info2);
CommParam* abiGetCommParamEx(CommParam* param);
PtzDrv* abiFactroyCXDrv(PtzDrv** out, uint64_t deviceId, SendFn send, uint32_t reserved);

/* Slot 0 .. slot 7 of the operation table. */
void drvRelease(PtzDrv* drv);
void drvSpare1(PtzDrv* drv);
int32_t drvSetLink(PtzDrv* drv, uint32_t port, uint32_t address, uint32_t reserved);
int32_t drvSpare3(PtzDrv* drv, uint32_t a, uint32_t b, uint32_t c);
int32_t drvSpare4(PtzDrv* drv, uint32_t a, uint32_t b);
int32_t drvControl(PtzDrv* drv, int32_t code, void* param, int32_t extra);
void* drvGetParamPtr(PtzDrv* drv, int32_t which, uint32_t reserved);
PtzDrv* drvScalarDeletingDestructor(PtzDrv* drv, uint32_t flags);

#endif
