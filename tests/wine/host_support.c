/*
 * Gives the checks their shared tools: result counters, a recording SendFn, driver objects, a
 * watch on the module's frees, and helpers for files, text and time. transportInit has to run
 * before the recorder is used, as it creates the locks and events and notes the main thread.
 * Objects from createDriver send through transportSend, which stores the frame under gLock and
 * signals gArrived; the checks then read frames by index or wait for a count. freeWatchInstall
 * must come before frees can be counted, because it redirects the module's import of free.
 */
#include "host_support.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"

/* ---- Checks ---- */
static volatile LONG gPassed;
static volatile LONG gFailed;

/* Returns its verdict so that callers can guard what follows. The message arguments are evaluated
   even when the check passes, so they must be valid in both cases. The counters are interlocked,
   so results from several threads are not lost. */
int expect(int ok, const char* format, ...) {
  if (ok) {
    InterlockedIncrement(&gPassed);
    return 1;
  }
  InterlockedIncrement(&gFailed);
  va_list args;
  va_start(args, format);
  fputs("FAIL: ", stdout);
  vprintf(format, args);
  fputs("\n", stdout);
  va_end(args);
  /* Gets the message out even if the process crashes or hangs right after. */
  fflush(stdout);
  return 0;
}

int checksPassed(void) { return (int)gPassed; }
int checksFailed(void) { return (int)gFailed; }

/* ---- The recording transport ---- */
#define KEPT_FRAMES 4096
/* Guards gFrames and gCount and is held only briefly. Readers take this lock alone, so they can
   look at the frames while a sender sleeps under gLineLock. */
static CRITICAL_SECTION gLock;
/* The host's own line lock: held for the whole of each SendFn, as a host that lets two threads
 * into SendFn serialises its writes to one line. */
static CRITICAL_SECTION gLineLock;
/* Resets itself when a wait succeeds, while gBlocked is a manual-reset event and stays set until
   transportSetBlockMs clears it. */
static HANDLE gArrived;
static HANDLE gBlocked;
static SentFrame gFrames[KEPT_FRAMES];
static volatile LONG gCount;
static volatile LONG gBlockMs;
static DWORD gMainThread;

/* Must run on the thread that performs the checks, since the calling thread is the one that
   transportSend never puts to sleep. */
void transportInit(void) {
  InitializeCriticalSection(&gLock);
  InitializeCriticalSection(&gLineLock);
  gArrived = CreateEventA(NULL, FALSE, FALSE, NULL);
  gBlocked = CreateEventA(NULL, TRUE, FALSE, NULL);
  gMainThread = GetCurrentThreadId();
}

int32_t PTZ_CALL transportSend(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                               uint32_t extra) {
  SentFrame sent;
  memset(&sent, 0, sizeof sent);
  sent.drv = drv;
  sent.port = port;
  sent.length = length;
  sent.extra = extra;
  /* Keeps at most 7 bytes but records the true length, so frameIs still rejects a longer frame. */
  for (uint32_t i = 0; i < length && i < 7; ++i) sent.bytes[i] = frame[i];
  sent.thread = GetCurrentThreadId();
  EnterCriticalSection(&gLineLock);
  EnterCriticalSection(&gLock);
  /* Frames past KEPT_FRAMES are counted but not stored. */
  if (gCount < KEPT_FRAMES) gFrames[gCount] = sent;
  ++gCount;
  LeaveCriticalSection(&gLock);
  SetEvent(gArrived);
  const DWORD block = (DWORD)gBlockMs;
  /* The main thread skips the sleep, though it still waits for gLineLock while another sender
     sleeps. gBlocked is set first, so a waiter knows that a thread is now inside SendFn. */
  if (block != 0 && sent.thread != gMainThread) {
    SetEvent(gBlocked);
    Sleep(block);
  }
  LeaveCriticalSection(&gLineLock);
  return 0;
}

void transportClear(void) {
  EnterCriticalSection(&gLock);
  /* The old frames stay in the array, but transportFrame refuses an index at or above the count. */
  gCount = 0;
  LeaveCriticalSection(&gLock);
}

long transportCount(void) {
  EnterCriticalSection(&gLock);
  const long n = gCount;
  LeaveCriticalSection(&gLock);
  return n;
}

/* Returns a copy. An index without a stored frame gives all zeros, and that length of 0 never
   passes frameIs. */
SentFrame transportFrame(long index) {
  SentFrame frame;
  memset(&frame, 0, sizeof frame);
  EnterCriticalSection(&gLock);
  if (index >= 0 && index < gCount && index < KEPT_FRAMES) frame = gFrames[index];
  LeaveCriticalSection(&gLock);
  return frame;
}

/* The event is only a hint: the count is read again after each wake, so a signal left from an
   earlier frame costs just one more round. */
int transportWaitForCount(long count, DWORD boundMs) {
  const double deadline = nowMs() + boundMs;
  for (;;) {
    if (transportCount() >= count) return 1;
    const double left = deadline - nowMs();
    if (left <= 0) return 0;
    /* Adding 1 rounds up: with 0.4 ms left the wait is 1 ms, not a busy loop of zero waits. */
    WaitForSingleObject(gArrived, (DWORD)left + 1);
  }
}

/* Clears the event first, so that a block seen later belongs to the new setting. A sleep that has
   already begun keeps its old length. */
void transportSetBlockMs(DWORD milliseconds) {
  ResetEvent(gBlocked);
  InterlockedExchange(&gBlockMs, (LONG)milliseconds);
}

HANDLE transportBlockedEvent(void) { return gBlocked; }

int frameIs(const SentFrame* frame, const uint8_t expected[7]) {
  return frame->length == 7 && memcmp(frame->bytes, expected, 7) == 0;
}

/* Needs 21 bytes of text: six groups of three, two last digits and the terminator. */
void formatFrame(const uint8_t* bytes, char* text) {
  for (int i = 0; i < 7; ++i) sprintf(text + 3 * i, i < 6 ? "%02X " : "%02X", bytes[i]);
}

/* ---- The driver object ---- */
PtzDrv* createDriver(uint64_t deviceId) {
  /* A marker that is neither null nor a real object, so a factory that leaves *out alone is caught
     even when it returns null. */
  PtzDrv* out = (PtzDrv*)(uintptr_t)0x1;
  PtzDrv* drv = abiFactroyCXDrv(&out, deviceId, &transportSend, 0xA5A5A5A5u);
  expect(drv != NULL, "FactroyCXDrv(%llu) gave null", (unsigned long long)deviceId);
  expect(out == drv, "FactroyCXDrv stored %p in *out but returned %p", (void*)out, (void*)drv);
  return drv;
}

uint16_t speedOf(PtzDrv* drv) { return *(uint16_t*)drvGetParamPtr(drv, PTZ_PARAM_SPEED, 0); }

HANDLE tourThreadOf(PtzDrv* drv) { return *(HANDLE*)drvGetParamPtr(drv, PTZ_PARAM_TOUR_THREAD, 0); }

/* A frame of the wrong length fails even if the seven bytes in the message look equal. */
int expectFrame(long index, const uint8_t expected[7], const char* what) {
  SentFrame frame = transportFrame(index);
  char got[21], want[21];
  formatFrame(frame.bytes, got);
  formatFrame(expected, want);
  return expect(frameIs(&frame, expected), "%s: frame %ld is %s, expected %s", what, index, got,
                want);
}

/* ---- Frees done by the module ---- */
typedef void(__cdecl* FreeFn)(void*);
static FreeFn gRealFree;
static const void* volatile gWatched;
static volatile LONG gWatchedFrees;

/* Null is not counted, because gWatched is null too while nothing is watched. */
static void __cdecl countingFree(void* pointer) {
  if (pointer != NULL && pointer == gWatched) InterlockedIncrement(&gWatchedFrees);
  gRealFree(pointer);
}

/* Replaces the address of free in this module's import table, so the host's own frees are not
   counted. Call it once per loaded module: a second call would take countingFree for the real
   free, and it would then call itself. */
int freeWatchInstall(HMODULE module) {
  BYTE* base = (BYTE*)module;
  const IMAGE_NT_HEADERS* nt =
      (const IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* directory =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const IMAGE_IMPORT_DESCRIPTOR* import =
      (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
  for (; import->Name != 0; ++import) {
    if (_stricmp((const char*)(base + import->Name), "msvcrt.dll") != 0) continue;
    /* The two arrays run in parallel: one still holds the names, the other the addresses the
       loader filled in. */
    const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + import->OriginalFirstThunk);
    IMAGE_THUNK_DATA* addresses = (IMAGE_THUNK_DATA*)(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* byName =
          (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
      if (strcmp((const char*)byName->Name, "free") != 0) continue;
      DWORD old;
      if (!VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE,
                          &old)) {
        return 0;
      }
      /* Saved before the entry is replaced, since a call through the new entry needs gRealFree at
         once. */
      gRealFree = (FreeFn)(void*)addresses->u1.Function;
      addresses->u1.Function = (ULONG_PTR)(void*)&countingFree;
      VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, old, &old);
      return 1;
    }
  }
  return 0;
}

void freeWatchSet(const void* pointer) {
  gWatched = pointer;
  InterlockedExchange(&gWatchedFrees, 0);
}

long freeWatchCount(void) { return gWatchedFrees; }

/* ---- Files and text ---- */
char* readWholeFile(const char* path, size_t* size) {
  /* The caller frees the result. A file of 5000 bytes fills the first 4096, the buffer grows to
     8192, and the short second read of 904 ends the loop. */
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 4096;
  size_t used = 0;
  char* data = (char*)malloc(capacity + 1);
  while (data != NULL) {
    const size_t n = fread(data + used, 1, capacity - used, file);
    used += n;
    if (used < capacity) break;
    capacity *= 2;
    char* grown = (char*)realloc(data, capacity + 1);
    /* A failed realloc leaves the old block allocated, so it is freed here; the null then ends the
       loop. */
    if (grown == NULL) free(data);
    data = grown;
  }
  fclose(file);
  if (data == NULL) return NULL;
  data[used] = '\0';
  if (size != NULL) *size = used;
  return data;
}

char* nextLine(char** cursor) {
  char* start = *cursor;
  if (start == NULL || *start == '\0') return NULL;
  char* end = start + strcspn(start, "\r\n");
  if (*end == '\r') *end++ = '\0';
  /* Runs after the '\r' test, so a CRLF pair ends one line and does not yield an extra empty one. */
  if (*end == '\n') *end++ = '\0';
  *cursor = end;
  return start;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Returns the decoded length, which callers need because \x00 can put a zero inside the data; -1
   means a bad escape or too little room. */
long decodeEscapes(const char* text, char* out, size_t capacity) {
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == '\\') {
      ++p;
      switch (*p) {
        case 'r':
          c = '\r';
          break;
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case '\\':
          c = '\\';
          break;
        case '"':
          c = '"';
          break;
        case 'x': {
          const int high = hexDigit(p[1]);
          /* The second digit is read only if the first is valid, so the scan cannot pass the
             terminator. \x4a gives 4 * 16 + 10 = 74. */
          const int low = high < 0 ? -1 : hexDigit(p[2]);
          if (low < 0) return -1;
          c = (char)(high * 16 + low);
          p += 2;
          break;
        }
        default:
          /* A lone backslash at the end also lands here, before the loop could step over the
             terminator. */
          return -1;
      }
    }
    if (n + 1 >= capacity) return -1;
    out[n++] = c;
  }
  out[n] = '\0';
  return (long)n;
}

long decodeContent(const char* field, char* out, size_t capacity) {
  static const char kLittle[] = "<utf-16le>", kBig[] = "<utf-16be>";
  const int little = strncmp(field, kLittle, sizeof kLittle - 1) == 0;
  const int big = strncmp(field, kBig, sizeof kBig - 1) == 0;
  if (!little && !big) return decodeEscapes(field, out, capacity);
  char* text = (char*)malloc(capacity);
  if (text == NULL) return -1;
  /* Both markers have the same length, so one offset serves either. */
  const long length = decodeEscapes(field + sizeof kLittle - 1, text, capacity);
  /* The system's own conversion, so that the host does not share the module's. */
  int units = 0;
  WCHAR* wide = (WCHAR*)malloc(capacity * sizeof(WCHAR));
  if (length > 0 && wide != NULL) {
    units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)length, wide, (int)capacity);
  }
  long n = -1;
  /* Room is needed for the byte order mark and each unit: one letter takes (1 + 1) * 2 = 4 bytes.
     Empty text is valid and gives the mark alone. */
  if (wide != NULL && length >= 0 && (length == 0 || units > 0) &&
      (size_t)(units + 1) * 2 <= capacity) {
    n = 0;
    /* Index -1 stands for the byte order mark, written as FF FE in little-endian order and FE FF
       in big-endian order. */
    for (int i = -1; i < units; ++i) {
      const WCHAR unit = i < 0 ? 0xFEFF : wide[i];
      out[n++] = (char)(big ? unit >> 8 : unit & 0xFF);
      out[n++] = (char)(big ? unit & 0xFF : unit >> 8);
    }
  }
  free(wide);
  free(text);
  return n;
}

int writeWholeFile(const char* path, const char* data, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 0;
  const int ok = fwrite(data, 1, size, file) == size;
  /* The close is tested too, because buffered data may fail to reach the disk only then. */
  return fclose(file) == 0 && ok;
}

/* Works from the inside out, as RemoveDirectoryA removes only empty directories. Results are
   ignored, so a missing file is fine. */
void removeSpeedFile(const char* dir, int removeDir) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\ini\\PTZ.ini", dir);
  DeleteFileA(path);
  snprintf(path, sizeof path, "%s\\ini", dir);
  RemoveDirectoryA(path);
  if (removeDir) RemoveDirectoryA(dir);
}

/* ---- Time ---- */
double nowMs(void) {
  static LARGE_INTEGER frequency;
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

/* The caller closes the copy, which stays usable after the original handle is closed. */
HANDLE duplicateHandle(HANDLE handle) {
  HANDLE copy = NULL;
  if (handle == NULL) return NULL;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return NULL;
  }
  return copy;
}
