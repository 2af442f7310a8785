/* What the Wine host's checks share: failure reporting, the recording transport, the driver
 * object's factory and members, a watch on the module's frees, and reading the shared case
 * tables. */
#ifndef TESTS_WINE_HOST_SUPPORT_H
#define TESTS_WINE_HOST_SUPPORT_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "PelcoD_Brastok.h"

/* Records one check; prints the message (printf style) when it failed. Returns `ok`. */
int expect(int ok, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
int checksPassed(void);
int checksFailed(void);

/* ---- The recording transport ---- */
typedef struct SentFrame {
  PtzDrv* drv;
  uint32_t port;
  uint32_t length;
  uint32_t extra;
  uint8_t bytes[7];
  DWORD thread;
} SentFrame;

void transportInit(void);
/* The SendFn to give the factory: records the frame, then (when blocking is on and it runs on a
 * thread other than the host's main thread) signals transportBlockedEvent() and sleeps. The whole
 * call holds the host's line lock, so a second sender waits for the first, as on a real host. */
int32_t PTZ_CALL transportSend(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                               uint32_t extra);
void transportClear(void);
long transportCount(void);
/* The n-th frame since the last clear (only the first few thousand are kept). */
SentFrame transportFrame(long index);
/* Waits until at least `count` frames have arrived; false when `boundMs` passes first. */
int transportWaitForCount(long count, DWORD boundMs);
void transportSetBlockMs(DWORD milliseconds);
HANDLE transportBlockedEvent(void);
/* True when the frame equals the 7 bytes given. */
int frameIs(const SentFrame* frame, const uint8_t expected[7]);
void formatFrame(const uint8_t* bytes, char* text); /* 21 bytes */

/* ---- The driver object ---- */
/* Member offsets of the driver object that hosts of this driver family read directly. */
#if defined(__i386__)
enum {
  kOffDeviceId = 8,
  kOffLink = 28,
  kOffLastCommand = 40,
  kOffSpeed = 44,
  kOffTourList = 48,
  kOffTourCount = 52,
  kOffTourThread = 56,
  kOffTourStopEvent = 60,
  kOffSend = 64
};
#else
enum {
  kOffDeviceId = 16,
  kOffLink = 40,
  kOffLastCommand = 52,
  kOffSpeed = 56,
  kOffTourList = 64,
  kOffTourCount = 72,
  kOffTourThread = 80,
  kOffTourStopEvent = 88,
  kOffSend = 96
};
#endif
#define MEMBER(drv, type, offset) (*(type*)((char*)(drv) + (offset)))

/* A driver object for `deviceId` from the factory, sending through the recording transport; null
 * (with a failure recorded) when the factory gives none. */
PtzDrv* createDriver(uint64_t deviceId);
uint16_t speedOf(PtzDrv* drv);
HANDLE tourThreadOf(PtzDrv* drv);
/* Records a failure naming `what` unless the index-th recorded frame is `expected`. */
int expectFrame(long index, const uint8_t expected[7], const char* what);

/* ---- Frees done by the module ---- */
/* Routes the module's calls to msvcrt's free through a counter (its import table entry is
 * redirected), so that a check can tell whether the module freed a given object. */
int freeWatchInstall(HMODULE module);
void freeWatchSet(const void* pointer);
long freeWatchCount(void);

/* ---- Files and text ---- */
/* The whole file, NUL-terminated; null when it cannot be read. Free with free(). */
char* readWholeFile(const char* path, size_t* size);
/* Next line of `*cursor` (without its end), NUL-terminating it in place; null at the end. */
char* nextLine(char** cursor);
/* Decodes the C escapes of the INI case table (\r \n \t \\ \" \xNN) into `out`; returns the
 * length, or -1 on a malformed escape. */
long decodeEscapes(const char* text, char* out, size_t capacity);
/* Decodes a file content of the case tables: its escapes, and for a content tagged <utf-16le> or
 * <utf-16be> the byte-order mark and the text (UTF-8 in the table) in UTF-16 of that byte order.
 * Returns the length, or -1 when it is malformed or does not fit. */
long decodeContent(const char* field, char* out, size_t capacity);
int writeWholeFile(const char* path, const char* data, size_t size);
/* Removes ini\PTZ.ini and ini\ below `dir`, then `dir` itself when `removeDir`. */
void removeSpeedFile(const char* dir, int removeDir);

/* ---- Time ---- */
double nowMs(void);

/* The handle of a thread the module started, duplicated so that it outlives the module's own. */
HANDLE duplicateHandle(HANDLE handle);

#endif
