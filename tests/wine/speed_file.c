/* The speed settings file as the module reads and writes it through the system's private-profile
 * calls, against the shared case tables, through a symbolic link, and for the POSIX reader. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"
#include "pelcod_wire.h"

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

/* One row of a two-column case table: its number and the texts before and after the tab. */
typedef void (*CaseRow)(int row, const char* first, const char* second, void* context);

/* Runs `run` for each row of the tab-separated table at `tablePath` (comment and blank lines left
 * out), inside a fresh directory "<dirPrefix>NNN" whose ini\PTZ.ini holds the content of column
 * `fileColumn` (0 or 1). `what` names the rows in a failure. Returns the number of rows. */
static int forEachCaseRow(const char* tablePath, const char* what, const char* dirPrefix,
                          int fileColumn, CaseRow run, void* context) {
  size_t size;
  char* table = readWholeFile(tablePath, &size);
  if (!expect(table != NULL, "cannot read %s", tablePath)) return 0;
  int rows = 0;
  char* cursor = table;
  for (char* line; (line = nextLine(&cursor)) != NULL;) {
    if (line[0] == '#' || line[0] == '\0') continue;
    char* tab = strchr(line, '\t');
    if (!expect(tab != NULL, "malformed %s row: %s", what, line)) continue;
    *tab = '\0';
    const char* columns[2] = {line, tab + 1};
    ++rows;
    char dir[32];
    snprintf(dir, sizeof dir, "%s%03d", dirPrefix, rows);
    if (!writeTableFile(dir, columns[fileColumn], rows)) continue;
    SetCurrentDirectoryA(dir);
    run(rows, columns[0], columns[1], context);
    SetCurrentDirectoryA("..");
    removeSpeedFile(dir, 1);
  }
  free(table);
  expect(rows > 0, "no rows in %s", tablePath);
  return rows;
}

/* ---- ini <ini_cases.txt>: the shared speed-file table against the system's reader ---- */
static void readCase(int row, const char* expectedText, const char* content, void* context) {
  int* disagreements = (int*)context;
  const unsigned long expected = strtoul(expectedText, NULL, 10);
  PtzDrv* drv = createDriver(7);
  if (drv == NULL) return;
  const uint16_t speed = speedOf(drv);
  if (!expect(speed == expected,
              "row %d [%s]: the module read %u, the table (and the POSIX reader) %lu", row, content,
              speed, expected)) {
    ++*disagreements;
  }
  drvRelease(drv);
}

void checkIniCases(const char* tablePath) {
  int disagreements = 0;
  const int rows = forEachCaseRow(tablePath, "INI", "case", 1, readCase, &disagreements);
  printf("ini: %d table rows, %d disagreements\n", rows, disagreements);
}

/* ---- ini_writes <ini_write_cases.txt>: the shared table of writes against the system's writer
 * ---- */
static void writeCase(int row, const char* before, const char* after, void* context) {
  (void)context;
  char expected[4096];
  const long expectedLength = decodeContent(after, expected, sizeof expected);
  if (!expect(expectedLength >= 0, "row %d: malformed content after", row)) return;
  PtzDrv* drv = createDriver(7);
  if (drv == NULL) return;
  uint8_t word[2] = {900 & 0xFF, 900 >> 8};
  expect(drvControl(drv, PTZ_SET_SPEED, word, 0) == 0, "row %d: Control(160) is not 0", row);
  drvRelease(drv);
  size_t got = 0;
  char* written = readWholeFile("ini\\PTZ.ini", &got);
  if (expect(written != NULL, "row %d: no file written", row)) {
    expect(got == (size_t)expectedLength && memcmp(written, expected, got) == 0,
           "row %d [%s]: the system wrote %zu bytes other than the %ld of the table", row, before,
           got, expectedLength);
    free(written);
  }
  drv = createDriver(7);
  if (drv != NULL) {
    expect(speedOf(drv) == 900, "row %d: the module reads back %u", row, speedOf(drv));
    drvRelease(drv);
  }
}

void checkIniWrites(const char* tablePath) {
  const int rows = forEachCaseRow(tablePath, "write", "write", 0, writeCase, NULL);
  printf("ini_writes: %d table rows\n", rows);
}

/* One "<id>=<speed>" argument of the speed checks; false (and a failure) when malformed. */
static int readSpeedPair(const char* pair, unsigned long long* id, unsigned* speed) {
  return expect(sscanf(pair, "%llu=%u", id, speed) == 2, "malformed pair %s", pair);
}

/* ---- linked <target> <id=speed>...: speeds stored through ini\PTZ.ini, a symbolic link to
 * <target> made beforehand; the system's own reader finds them in the target ---- */
void checkLinked(const char* target, int count, char** pairs) {
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (!readSpeedPair(pairs[i], &id, &speed)) continue;
    PtzDrv* drv = createDriver(id);
    if (drv == NULL) continue;
    uint8_t word[2] = {(uint8_t)speed, (uint8_t)(speed >> 8)};
    expect(drvControl(drv, PTZ_SET_SPEED, word, 0) == 0, "Control(160) is not 0");
    drvRelease(drv);
    char key[24];
    snprintf(key, sizeof key, "%llu", id);
    const UINT stored = GetPrivateProfileIntA("PelcoD_Brastok", key, 20046, target);
    expect(stored == speed, "camera %llu: %s holds %u, expected %u", id, target, stored, speed);
    drv = createDriver(id);
    if (drv != NULL) {
      expect(speedOf(drv) == speed, "camera %llu reads back %u through the link", id, speedOf(drv));
      drvRelease(drv);
    }
  }
}

/* ---- write <id=speed>...: speeds stored through the module, for the POSIX reader to read ---- */
void checkWrite(int count, char** pairs) {
  /* The directory of the file is not there yet: the first write must create it. */
  removeSpeedFile(".", 0);
  expect(GetFileAttributesA("ini") == INVALID_FILE_ATTRIBUTES, "ini\\ is left from an earlier run");
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (!readSpeedPair(pairs[i], &id, &speed)) continue;
    PtzDrv* drv = createDriver(id);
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
    PtzDrv* drv = createDriver(id);
    if (drv == NULL) continue;
    expect(speedOf(drv) == speed, "camera %llu reads back %u, expected %u", id, speedOf(drv),
           speed);
    drvRelease(drv);
  }
}
