/* A Windows host for the module, run under Wine: it loads the DLL the way a host built by
 * Microsoft's compiler does and checks the module from that side of the boundary.
 *
 *   pelcod_wine_host <module.dll> <check> [arguments]
 *
 * Each check runs in the current directory (a fresh one per check; the speed file is relative to
 * it) and ends with a line "<check>: N passed, M failed"; the exit code is 0 only when nothing
 * failed. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PelcoD_Brastok.h"
#include "host_abi.h"
#include "host_support.h"
#include "pelcod_wire.h"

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

static PtzDrv* create(uint64_t deviceId) {
  PtzDrv* out = (PtzDrv*)(uintptr_t)0x1;
  PtzDrv* drv = abiFactroyCXDrv(&out, deviceId, &transportSend, 0xA5A5A5A5u);
  expect(drv != NULL, "FactroyCXDrv(%llu) gave null", (unsigned long long)deviceId);
  expect(out == drv, "FactroyCXDrv stored %p in *out but returned %p", (void*)out, (void*)drv);
  return drv;
}

static uint16_t speedOf(PtzDrv* drv) { return *(uint16_t*)drvGetParamPtr(drv, PTZ_PARAM_SPEED, 0); }

static HANDLE tourThreadOf(PtzDrv* drv) {
  return *(HANDLE*)drvGetParamPtr(drv, PTZ_PARAM_TOUR_THREAD, 0);
}

/* The go-to-preset frame for `address` and `preset`. */
static void gotoFrame(uint8_t address, uint8_t preset, uint8_t out[7]) {
  const uint8_t frame[7] = {0xFF, address, 0x00, 0x07, 0x00, preset, 0};
  memcpy(out, frame, 7);
  out[6] = pelcod_checksum(out);
}

static int expectFrame(long index, const uint8_t expected[7], const char* what) {
  SentFrame frame = transportFrame(index);
  char got[21], want[21];
  formatFrame(frame.bytes, got);
  formatFrame(expected, want);
  return expect(frameIs(&frame, expected), "%s: frame %ld is %s, expected %s", what, index, got,
                want);
}

/* ---- exports: names, ordinals, the two describing functions ---- */
static void checkExports(HMODULE module) {
  abiResolveExports(module);
  const char* const strays[] = {"DllMain", "FactroyCXDrv@20", "_FactroyCXDrv@20", "GetDrvInfo@12",
                                "GetCommParamEx@4"};
  for (size_t i = 0; i < sizeof strays / sizeof strays[0]; ++i) {
    expect(GetProcAddress(module, strays[i]) == NULL, "%s is exported", strays[i]);
  }
  expect(GetProcAddress(module, MAKEINTRESOURCEA(4)) == NULL, "an ordinal 4 is exported");

  expect(abiGetDrvInfo(NULL, NULL, NULL) == 1, "GetDrvInfo(null, null, null) is not 1");
  int32_t info1 = 0x55555555, info2 = 0x55555555;
  expect(abiGetDrvInfo(NULL, &info1, &info2) == 1, "GetDrvInfo(null, &1, &2) is not 1");
  expect(info1 == 0 && info2 == 0, "GetDrvInfo left info %d, %d", (int)info1, (int)info2);

  union {
    CommParam param;
    uint8_t bytes[16];
  } record;
  memset(&record, 0xAA, sizeof record);
  static const uint8_t kExpected[16] = {0x60, 0x09, 0x00, 0x00, 'N',  8,    1,    0,
                                        0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  expect(sizeof(CommParam) == 16, "CommParam is %u bytes", (unsigned)sizeof(CommParam));
  expect(abiGetCommParamEx(&record.param) == &record.param,
         "GetCommParamEx returned another pointer");
  for (int i = 0; i < 16; ++i) {
    expect(record.bytes[i] == kExpected[i], "CommParam byte %d is 0x%02X, expected 0x%02X", i,
           record.bytes[i], kExpected[i]);
  }
}

/* ---- resources: string 1 in each language, and nothing else ---- */
typedef struct Collected {
  int count;
  uintptr_t ids[16];
} Collected;

static BOOL CALLBACK collectType(HMODULE module, LPSTR type, LONG_PTR context) {
  (void)module;
  Collected* c = (Collected*)context;
  if (c->count < 16) c->ids[c->count] = IS_INTRESOURCE(type) ? (uintptr_t)type : 0xFFFF;
  c->count++;
  return TRUE;
}

static BOOL CALLBACK collectName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR context) {
  (void)type;
  return collectType(module, name, context);
}

static BOOL CALLBACK collectLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language,
                                     LONG_PTR context) {
  (void)module;
  (void)type;
  (void)name;
  Collected* c = (Collected*)context;
  if (c->count < 16) c->ids[c->count] = language;
  c->count++;
  return TRUE;
}

/* The three texts, UTF-8, as the POSIX module carries them. */
static const char kEnglish[] = "PELCO-D,Brastok Pelco-D protocol(2400bps)";
static const char kSimplified[] = "PELCO-D,Brastok Pelco-D\xE5\x8D\x8F\xE8\xAE\xAE(2400bps)";
static const char kTraditional[] = "PELCO-D,Brastok Pelco-D\xE5\x8D\x94\xE8\xAD\xB0(2400bps)";

static void checkResources(HMODULE module) {
  Collected types = {0, {0}};
  EnumResourceTypesA(module, collectType, (LONG_PTR)&types);
  expect(types.count == 1 && types.ids[0] == (uintptr_t)RT_STRING,
         "the module has %d resource types (first %u), expected only the string table", types.count,
         (unsigned)types.ids[0]);

  Collected blocks = {0, {0}};
  EnumResourceNamesA(module, RT_STRING, collectName, (LONG_PTR)&blocks);
  expect(blocks.count == 1 && blocks.ids[0] == 1, "%d string blocks (first %u), expected block 1",
         blocks.count, (unsigned)blocks.ids[0]);

  Collected languages = {0, {0}};
  EnumResourceLanguagesA(module, RT_STRING, MAKEINTRESOURCEA(1), collectLanguage,
                         (LONG_PTR)&languages);
  expect(languages.count == 3, "the string block has %d languages, expected 3", languages.count);

  const struct {
    WORD language;
    const char* text;
  } kLanguages[] = {{1033, kEnglish}, {2052, kSimplified}, {1028, kTraditional}};
  for (size_t i = 0; i < 3; ++i) {
    HRSRC found = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(1), kLanguages[i].language);
    if (!expect(found != NULL, "no string block in language %u", kLanguages[i].language)) continue;
    const WCHAR* p = (const WCHAR*)LockResource(LoadResource(module, found));
    /* A block holds strings 0..15, each a length and that many UTF-16 units. */
    char text[256];
    for (int id = 0; id < 16; ++id) {
      const int length = *p;
      if (id == 1) {
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, p + 1, length, text, sizeof text - 1, NULL, NULL);
        text[n > 0 ? n : 0] = '\0';
        expect(strcmp(text, kLanguages[i].text) == 0,
               "string 1 in language %u is \"%s\", expected \"%s\"", kLanguages[i].language, text,
               kLanguages[i].text);
      } else {
        expect(length == 0, "string %d exists in language %u", id, kLanguages[i].language);
      }
      p += 1 + length;
    }
  }
}

/* ---- describe <en|zh_CN|zh_TW>: GetDrvInfo in the user's language and code page ---- */
static void checkDescribe(const char* language) {
  /* The expected bytes: ASCII, and the Chinese texts in code pages 936 and 950. */
  const char* expected = NULL;
  UINT codePage = 0;
  if (strcmp(language, "en") == 0) {
    expected = kEnglish;
  } else if (strcmp(language, "zh_CN") == 0) {
    expected = "PELCO-D,Brastok Pelco-D\xD0\xAD\xD2\xE9(2400bps)";
    codePage = 936;
  } else if (strcmp(language, "zh_TW") == 0) {
    expected = "PELCO-D,Brastok Pelco-D\xA8\xF3\xC4\xB3(2400bps)";
    codePage = 950;
  }
  if (!expect(expected != NULL, "unknown language %s", language)) return;
  /* Without the locale the check would only show the English fallback. */
  if (codePage != 0) {
    expect(GetACP() == codePage, "the ANSI code page is %u, expected %u (is the locale there?)",
           GetACP(), codePage);
  }

  char buffer[200];
  memset(buffer, 0xAA, sizeof buffer);
  int32_t info1 = 7, info2 = 7;
  expect(abiGetDrvInfo(buffer, &info1, &info2) == 1, "GetDrvInfo did not return 1");
  expect(info1 == 0 && info2 == 0, "GetDrvInfo left info %d, %d", (int)info1, (int)info2);
  const size_t length = strlen(expected);
  expect(memcmp(buffer, expected, length + 1) == 0, "GetDrvInfo under %s gave \"%.127s\"", language,
         buffer);
  int untouched = 1;
  for (size_t i = length + 1; i < sizeof buffer; ++i) untouched &= (uint8_t)buffer[i] == 0xAA;
  expect(untouched, "GetDrvInfo wrote past its terminator");
}

/* ---- frames <frames.txt>: the shared frame table through the operation table ---- */
static void checkFrames(const char* tablePath) {
  size_t size;
  char* table = readWholeFile(tablePath, &size);
  if (!expect(table != NULL, "cannot read %s", tablePath)) return;
  const uint32_t kPort = 0x0102;
  int rows = 0;
  char* cursor = table;
  for (char* line; (line = nextLine(&cursor)) != NULL;) {
    if (line[0] == '#' || line[0] == '\0') continue;
    char address[16], speed[16], before[16], code[16], param[16];
    unsigned bytes[7];
    if (!expect(sscanf(line, "%15s %15s %15s %15s %15s %x %x %x %x %x %x %x", address, speed,
                       before, code, param, &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                       &bytes[5], &bytes[6]) == 12,
                "malformed frame row: %s", line)) {
      continue;
    }
    ++rows;
    uint8_t expected[7];
    for (int i = 0; i < 7; ++i) expected[i] = (uint8_t)bytes[i];

    PtzDrv* drv = create(1000u + (unsigned)rows);
    if (drv == NULL) continue;
    expect(drvSetLink(drv, kPort, (uint32_t)strtoul(address, NULL, 16), 0) == 0,
           "SetLink did not return 0");
    *(uint16_t*)drvGetParamPtr(drv, PTZ_PARAM_SPEED, 0) = (uint16_t)strtoul(speed, NULL, 16);
    uint8_t presetByte = 1;
    if (strcmp(before, "-") != 0) drvControl(drv, atoi(before), &presetByte, 0);
    transportClear();
    presetByte = (uint8_t)(strcmp(param, "-") != 0 ? atoi(param) : 0);
    const int32_t result = drvControl(drv, atoi(code), &presetByte, 0);
    expect(result == 0, "row \"%s\": Control returned %d", line, (int)result);
    if (expect(transportCount() == 1, "row \"%s\": %ld frames sent", line, transportCount())) {
      const SentFrame sent = transportFrame(0);
      expectFrame(0, expected, line);
      expect(sent.drv == drv && sent.port == kPort && sent.length == 7 && sent.extra == 100,
             "row \"%s\": SendFn got object %p port %u length %u extra %u", line, (void*)sent.drv,
             sent.port, sent.length, sent.extra);
    }
    drvRelease(drv);
  }
  free(table);
  expect(rows > 0, "no rows in %s", tablePath);
  printf("frames: %d table rows\n", rows);

  /* Codes outside the table send nothing and change nothing: a stop still follows the set
   * preset 5 that went before. */
  PtzDrv* drv = create(999);
  if (drv == NULL) return;
  drvSetLink(drv, kPort, 1, 0);
  drvControl(drv, PTZ_CAMERA_FUNCTION_9, NULL, 0);
  transportClear();
  const int32_t unsupported[] = {0, 18, 21, 22, 27, 159, 163, 1000, -1, (int32_t)0x80000000u};
  uint8_t byte = 5;
  for (size_t i = 0; i < sizeof unsupported / sizeof unsupported[0]; ++i) {
    expect(drvControl(drv, unsupported[i], &byte, 0) == 1, "Control(%d) is not 1",
           (int)unsupported[i]);
  }
  expect(transportCount() == 0, "unsupported codes sent %ld frames", transportCount());
  drvControl(drv, PTZ_STOP, NULL, 0);
  static const uint8_t kStopAfterPreset[7] = {0xFF, 0x01, 0x00, 0x03, 0x00, 0x00, 0x04};
  expectFrame(0, kStopAfterPreset, "stop after set preset 5 and unsupported codes");
  drvRelease(drv);
}

/* Writes `content` of a case table as ini\PTZ.ini below `dir` (nothing for <absent>). */
static int writeTableFile(const char* dir, const char* content, int row) {
  removeSpeedFile(dir, 1);
  CreateDirectoryA(dir, NULL);
  if (strcmp(content, "<absent>") == 0) return 1;
  char decoded[4096];
  const long length = decodeContent(content, decoded, sizeof decoded);
  if (!expect(length >= 0, "row %d: malformed content", row)) return 0;
  char path[64];
  snprintf(path, sizeof path, "%s\\ini", dir);
  CreateDirectoryA(path, NULL);
  snprintf(path, sizeof path, "%s\\ini\\PTZ.ini", dir);
  return expect(writeWholeFile(path, decoded, (size_t)length), "row %d: cannot write the file",
                row);
}

/* ---- ini <ini_cases.txt>: the shared speed-file table against the system's reader ---- */
static void checkIniCases(const char* tablePath) {
  size_t size;
  char* table = readWholeFile(tablePath, &size);
  if (!expect(table != NULL, "cannot read %s", tablePath)) return;
  int rows = 0, disagreements = 0;
  char* cursor = table;
  for (char* line; (line = nextLine(&cursor)) != NULL;) {
    if (line[0] == '#' || line[0] == '\0') continue;
    char* tab = strchr(line, '\t');
    if (!expect(tab != NULL, "malformed INI row: %s", line)) continue;
    *tab = '\0';
    const char* content = tab + 1;
    const unsigned long expected = strtoul(line, NULL, 10);
    ++rows;

    char dir[32];
    snprintf(dir, sizeof dir, "case%03d", rows);
    if (!writeTableFile(dir, content, rows)) continue;
    SetCurrentDirectoryA(dir);
    PtzDrv* drv = create(7);
    if (drv != NULL) {
      const uint16_t speed = speedOf(drv);
      if (!expect(speed == expected,
                  "row %d [%s]: the module read %u, the table (and the POSIX "
                  "reader) %lu",
                  rows, content, speed, expected)) {
        ++disagreements;
      }
      drvRelease(drv);
    }
    SetCurrentDirectoryA("..");
    removeSpeedFile(dir, 1);
  }
  free(table);
  expect(rows > 0, "no rows in %s", tablePath);
  printf("ini: %d table rows, %d disagreements\n", rows, disagreements);
}

/* ---- ini_writes <ini_write_cases.txt>: the shared table of writes against the system's writer
 * ---- */
static void checkIniWrites(const char* tablePath) {
  size_t size;
  char* table = readWholeFile(tablePath, &size);
  if (!expect(table != NULL, "cannot read %s", tablePath)) return;
  int rows = 0;
  char* cursor = table;
  for (char* line; (line = nextLine(&cursor)) != NULL;) {
    if (line[0] == '#' || line[0] == '\0') continue;
    char* tab = strchr(line, '\t');
    if (!expect(tab != NULL, "malformed write row: %s", line)) continue;
    *tab = '\0';
    const char* after = tab + 1;
    ++rows;
    char expected[4096];
    const long expectedLength = decodeContent(after, expected, sizeof expected);
    if (!expect(expectedLength >= 0, "row %d: malformed content after", rows)) continue;

    char dir[32];
    snprintf(dir, sizeof dir, "write%03d", rows);
    if (!writeTableFile(dir, line, rows)) continue;
    SetCurrentDirectoryA(dir);
    PtzDrv* drv = create(7);
    if (drv != NULL) {
      uint8_t word[2] = {900 & 0xFF, 900 >> 8};
      expect(drvControl(drv, PTZ_SET_SPEED, word, 0) == 0, "row %d: Control(160) is not 0", rows);
      drvRelease(drv);
      size_t got = 0;
      char* written = readWholeFile("ini\\PTZ.ini", &got);
      if (expect(written != NULL, "row %d: no file written", rows)) {
        expect(got == (size_t)expectedLength && memcmp(written, expected, got) == 0,
               "row %d [%s]: the system wrote %zu bytes other than the %ld of the table", rows,
               line, got, expectedLength);
        free(written);
      }
      drv = create(7);
      if (drv != NULL) {
        expect(speedOf(drv) == 900, "row %d: the module reads back %u", rows, speedOf(drv));
        drvRelease(drv);
      }
    }
    SetCurrentDirectoryA("..");
    removeSpeedFile(dir, 1);
  }
  free(table);
  expect(rows > 0, "no rows in %s", tablePath);
  printf("ini_writes: %d table rows\n", rows);
}

/* One "<id>=<speed>" argument of the speed checks; false (and a failure) when malformed. */
static int readSpeedPair(const char* pair, unsigned long long* id, unsigned* speed) {
  return expect(sscanf(pair, "%llu=%u", id, speed) == 2, "malformed pair %s", pair);
}

/* ---- linked <target> <id=speed>...: speeds stored through ini\PTZ.ini, a symbolic link to
 * <target> made beforehand; the system's own reader finds them in the target ---- */
static void checkLinked(const char* target, int count, char** pairs) {
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (!readSpeedPair(pairs[i], &id, &speed)) continue;
    PtzDrv* drv = create(id);
    if (drv == NULL) continue;
    uint8_t word[2] = {(uint8_t)speed, (uint8_t)(speed >> 8)};
    expect(drvControl(drv, PTZ_SET_SPEED, word, 0) == 0, "Control(160) is not 0");
    drvRelease(drv);
    char key[24];
    snprintf(key, sizeof key, "%llu", id);
    const UINT stored = GetPrivateProfileIntA("PelcoD_Brastok", key, 20046, target);
    expect(stored == speed, "camera %llu: %s holds %u, expected %u", id, target, stored, speed);
    drv = create(id);
    if (drv != NULL) {
      expect(speedOf(drv) == speed, "camera %llu reads back %u through the link", id, speedOf(drv));
      drvRelease(drv);
    }
  }
}

/* ---- write <id=speed>...: speeds stored through the module, for the POSIX reader to read ---- */
static void checkWrite(int count, char** pairs) {
  /* The directory of the file is not there yet: the first write must create it. */
  removeSpeedFile(".", 0);
  expect(GetFileAttributesA("ini") == INVALID_FILE_ATTRIBUTES, "ini\\ is left from an earlier run");
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (!readSpeedPair(pairs[i], &id, &speed)) continue;
    PtzDrv* drv = create(id);
    if (drv == NULL) continue;
    drvSetLink(drv, 0, 1, 0);
    /* A first value that the second then replaces in place. */
    uint8_t first[2] = {(uint8_t)(speed ^ 0x5A), (uint8_t)((speed >> 8) ^ 0xA5)};
    expect(drvControl(drv, PTZ_SET_SPEED, first, 0) == 0, "Control(160) is not 0");
    /* A plain move is repeated at the new speed: a stop, then the same move. */
    drvControl(drv, PTZ_RIGHT, NULL, 0);
    transportClear();
    uint8_t word[2] = {(uint8_t)speed, (uint8_t)(speed >> 8)};
    expect(drvControl(drv, PTZ_SET_SPEED, word, 0) == 0, "Control(160) is not 0");
    expect(speedOf(drv) == speed, "the object's speed is %u, expected %u", speedOf(drv), speed);
    static const uint8_t kStop[7] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint8_t move[7] = {0xFF,
                       0x01,
                       0x00,
                       0x02,
                       (uint8_t)((speed & 0xFF) * 62 / 100 + 1),
                       (uint8_t)((speed >> 8) * 62 / 100 + 1),
                       0};
    move[6] = pelcod_checksum(move);
    if (expect(transportCount() == 2, "a speed change during a move sent %ld frames",
               transportCount())) {
      expectFrame(0, kStop, "speed change during a move");
      expectFrame(1, move, "speed change during a move");
    }
    expect(MEMBER(drv, int32_t, kOffLastCommand) == PTZ_RIGHT, "lastCommand is %d after the repeat",
           (int)MEMBER(drv, int32_t, kOffLastCommand));
    drvRelease(drv);
  }
  expect(GetFileAttributesA("ini\\PTZ.ini") != INVALID_FILE_ATTRIBUTES, "no ini\\PTZ.ini written");
  /* The system's reader reads back what its writer wrote. */
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (sscanf(pairs[i], "%llu=%u", &id, &speed) != 2) continue;
    PtzDrv* drv = create(id);
    if (drv == NULL) continue;
    expect(speedOf(drv) == speed, "camera %llu reads back %u, expected %u", id, speedOf(drv),
           speed);
    drvRelease(drv);
  }
}

/* ---- lifetime: the object's members, the spare slots, the destructor slot ---- */
static void checkLifetime(void) {
  const uint64_t kId = 0x1122334455667788ull;
  PtzDrv* drv = create(kId);
  if (drv == NULL) return;
  PtzDrv* twin = create(kId);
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
  drv = create(kId);
  if (drv == NULL) return;
  freeWatchSet(drv);
  expect(drvScalarDeletingDestructor(drv, 0) == drv, "slot 7 did not return this");
  expect(freeWatchCount() == 0, "slot 7 with flags 0 freed the object");
  free(drv);

  /* Bit 0 clear during a tour: the tour ends before the destructor returns. */
  drv = create(kId);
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
  drv = create(kId);
  if (drv == NULL) return;
  freeWatchSet(drv);
  drvRelease(drv);
  expect(freeWatchCount() == 1, "Release freed the object %ld times", freeWatchCount());

  /* The public header's own slot functions, as a C host calls them (on i686 a fastcall entry
   * standing in for thiscall: a slip would lose the arguments or the stack). */
  drv = create(kId);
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

/* ---- tour: start, replace, stop, and Release during a tour ---- */
static int waitForPreset(long from, uint8_t preset, DWORD boundMs, long* at) {
  const double deadline = nowMs() + boundMs;
  for (long i = from;; ++i) {
    const double left = deadline - nowMs();
    if (left <= 0 || !transportWaitForCount(i + 1, (DWORD)left)) return 0;
    const SentFrame frame = transportFrame(i);
    if (frame.bytes[3] == 0x07 && frame.bytes[5] == preset) {
      *at = i;
      return 1;
    }
  }
}

static void checkTour(void) {
  PtzDrv* drv = create(42);
  if (drv == NULL) return;
  drvSetLink(drv, 3, 1, 0);
  transportClear();

  /* Stops (preset, pan, tilt, dwell): the thread waits stop 0's dwell, then goes to 1, 2, 0, ... */
  uint8_t request[1 + 3 * 4] = {3, 1, 10, 20, 1, 2, 30, 40, 0, 3, 50, 60, 1};
  expect(drvControl(drv, PTZ_START_TOUR, request, 0) == 0, "Control(161) is not 0");
  HANDLE thread = tourThreadOf(drv);
  expect(thread != NULL && MEMBER(drv, HANDLE, kOffTourThread) == thread,
         "no tour thread handle after the start");
  expect(thread != NULL && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT,
         "the tour thread handle is not a running thread");
  HANDLE event = MEMBER(drv, HANDLE, kOffTourStopEvent);
  expect(event != NULL && WaitForSingleObject(event, 0) == WAIT_TIMEOUT,
         "the stop event member is not an unsignalled event");
  expect(MEMBER(drv, int32_t, kOffTourCount) == 3 && MEMBER(drv, void*, kOffTourList) != NULL,
         "tourCount/tourList are %d/%p", (int)MEMBER(drv, int32_t, kOffTourCount),
         MEMBER(drv, void*, kOffTourList));
  HANDLE watched = duplicateHandle(thread);

  uint8_t expected[7];
  if (expect(transportWaitForCount(3, 15000), "the tour sent %ld frames, expected 3",
             transportCount())) {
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
  expect(waitForPreset(transportCount(), 9, 15000, &at), "the replaced list never took effect");
  uint8_t empty[1] = {0};
  expect(drvControl(drv, PTZ_START_TOUR, empty, 0) == 2, "an empty request is not 2");
  expect(tourThreadOf(drv) == thread && MEMBER(drv, int32_t, kOffTourCount) == 1,
         "an empty request changed the running tour");
  expect(waitForPreset(at + 1, 9, 15000, &at), "the tour stopped after an empty request");

  const double before = nowMs();
  expect(drvControl(drv, PTZ_STOP_TOUR, NULL, 0) == 0, "Control(162) is not 0");
  const double took = nowMs() - before;
  const long sentAtStop = transportCount();
  expect(tourThreadOf(drv) == NULL && MEMBER(drv, HANDLE, kOffTourStopEvent) == NULL &&
             MEMBER(drv, void*, kOffTourList) == NULL,
         "the tour's members are not cleared by the stop");
  DWORD exitCode = 0;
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
  const uint8_t move[7] = {0xFF, 0x01, 0x00, 0x04, 44, 50, (uint8_t)(1 + 4 + 44 + 50)};
  const uint8_t stop[7] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  expect(transportCount() == sentAtStop + 2, "frames arrived after the stop");
  expectFrame(sentAtStop, move, "move after the tour");
  expectFrame(sentAtStop + 1, stop, "stop after the tour");
  freeWatchSet(drv);
  drvRelease(drv);
  expect(freeWatchCount() == 1, "Release after a tour did not free the object");

  /* Release while the thread sends as fast as the line allows (every dwell 0). */
  drv = create(43);
  if (drv == NULL) return;
  drvSetLink(drv, 3, 2, 0);
  transportClear();
  uint8_t busy[1 + 2 * 4] = {2, 4, 1, 1, 0, 5, 2, 2, 0};
  expect(drvControl(drv, PTZ_START_TOUR, busy, 0) == 0, "the busy tour did not start");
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
  for (long i = 0; i < afterRelease && i < 4096; ++i) {
    const SentFrame f = transportFrame(i);
    wellFormed &= f.bytes[1] == 2 && f.bytes[3] == 0x07 && (f.bytes[5] == 4 || f.bytes[5] == 5);
  }
  expect(wellFormed, "the busy tour sent a frame other than go-to-preset 4 or 5");
}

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
static void stopWhileBlocked(int byRelease) {
  const DWORD kBlockMs = 2500;
  PtzDrv* drv = create(44);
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
static int unloadWhileBlocked(HMODULE module, const char* name) {
  PtzDrv* drv = create(45);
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

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: %s <module.dll> <check> [arguments]\n", argv[0]);
    return 2;
  }
  const char* check = argv[2];
  transportInit();

  /* A full Windows path, as a host passes it. */
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s", argv[1]);
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    printf("FAIL: LoadLibraryA(%s) failed with error %lu\n", path, GetLastError());
    printf("%s: 0 passed, 1 failed\n", check);
    return 1;
  }
  if (abiResolveExports(module)) {
    expect(freeWatchInstall(module), "the module imports no free from msvcrt");
    if (strcmp(check, "exports") == 0) {
      checkExports(module);
    } else if (strcmp(check, "resources") == 0) {
      checkResources(module);
    } else if (strcmp(check, "describe") == 0 && argc == 4) {
      checkDescribe(argv[3]);
    } else if (strcmp(check, "frames") == 0 && argc == 4) {
      checkFrames(argv[3]);
    } else if (strcmp(check, "ini") == 0 && argc == 4) {
      checkIniCases(argv[3]);
    } else if (strcmp(check, "ini_writes") == 0 && argc == 4) {
      checkIniWrites(argv[3]);
    } else if (strcmp(check, "linked") == 0 && argc >= 4) {
      checkLinked(argv[3], argc - 4, argv + 4);
    } else if (strcmp(check, "write") == 0) {
      checkWrite(argc - 3, argv + 3);
    } else if (strcmp(check, "lifetime") == 0) {
      checkLifetime();
    } else if (strcmp(check, "tour") == 0) {
      checkTour();
    } else if (strcmp(check, "blocked") == 0) {
      stopWhileBlocked(0);
      stopWhileBlocked(1);
    } else if (strcmp(check, "unload") == 0) {
      const char* name = strrchr(path, '\\') != NULL ? strrchr(path, '\\') + 1 : path;
      if (unloadWhileBlocked(module, name)) module = NULL;
    } else {
      expect(0, "unknown check %s", check);
    }
  }
  /* Every object was released: unloading is what a host does last. */
  if (module != NULL) FreeLibrary(module);
  printf("%s: %d passed, %d failed\n", check, checksPassed(), checksFailed());
  return checksFailed() == 0 ? 0 : 1;
}
