/* Every row of the shared frame table sent through the operation table, and the codes outside it
 * that send nothing. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"

/* ---- frames <frames.txt>: the shared frame table through the operation table ---- */
void checkFrames(const char* tablePath) {
  size_t size;
  char* table = readWholeFile(tablePath, &size);
  if (!expect(table != NULL, "cannot read %s", tablePath)) return;
  const uint32_t kPort = 0x0102;
  int rows = 0;
  char* cursor = table;
  /* nextLine cuts the lines in place, so line points into table, which has to live until the loop
     is done. */
  for (char* line; (line = nextLine(&cursor)) != NULL;) {
    if (line[0] == '#' || line[0] == '\0') continue;
    char address[16], speed[16], before[16], code[16], param[16];
    unsigned bytes[7];
    /* The twelve conversions are five words and seven hex bytes. A malformed row is recorded as a
       failure and does not count in rows. */
    if (!expect(sscanf(line, "%15s %15s %15s %15s %15s %x %x %x %x %x %x %x", address, speed,
                       before, code, param, &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                       &bytes[5], &bytes[6]) == 12,
                "malformed frame row: %s", line)) {
      continue;
    }
    ++rows;
    uint8_t expected[7];
    for (int i = 0; i < 7; ++i) expected[i] = (uint8_t)bytes[i];

    /* Each row gets a new object with its own id, 1001 for the first, so no state carries over
       from the row before. */
    PtzDrv* drv = createDriver(1000u + (unsigned)rows);
    if (drv == NULL) continue;
    expect(drvSetLink(drv, kPort, (uint32_t)strtoul(address, NULL, 16), 0) == 0,
           "SetLink did not return 0");
    *(uint16_t*)drvGetParamPtr(drv, PTZ_PARAM_SPEED, 0) = (uint16_t)strtoul(speed, NULL, 16);
    uint8_t presetByte = 1;
    /* The preceding code only sets up the object's state. Its frames are cleared next, so the
       count below covers the tested code alone. */
    if (strcmp(before, "-") != 0) drvControl(drv, atoi(before), &presetByte, 0);
    transportClear();
    /* A row without a parameter passes a preset byte of 0. */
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
  /* A table with only comments would otherwise pass without testing anything. */
  expect(rows > 0, "no rows in %s", tablePath);
  printf("frames: %d table rows\n", rows);

  /* Codes outside the table send nothing and change nothing: a stop still follows the set
   * preset 5 that went before. */
  PtzDrv* drv = createDriver(999);
  if (drv == NULL) return;
  drvSetLink(drv, kPort, 1, 0);
  drvControl(drv, PTZ_CAMERA_FUNCTION_9, NULL, 0);
  transportClear();
  /* The list takes 0, values between and beyond the supported codes, and negatives down to the
     smallest 32-bit integer. */
  const int32_t unsupported[] = {0, 18, 21, 22, 27, 159, 163, 1000, -1, (int32_t)0x80000000u};
  uint8_t byte = 5;
  for (size_t i = 0; i < sizeof unsupported / sizeof unsupported[0]; ++i) {
    /* Control answers 1 for these codes, where the table rows expect 0. */
    expect(drvControl(drv, unsupported[i], &byte, 0) == 1, "Control(%d) is not 1",
           (int)unsupported[i]);
  }
  expect(transportCount() == 0, "unsupported codes sent %ld frames", transportCount());
  drvControl(drv, PTZ_STOP, NULL, 0);
  /* The last byte is the sum of the five after 0xFF: 0x01 + 0x00 + 0x03 + 0x00 + 0x00 = 0x04. */
  static const uint8_t kStopAfterPreset[7] = {0xFF, 0x01, 0x00, 0x03, 0x00, 0x00, 0x04};
  expectFrame(0, kStopAfterPreset, "stop after set preset 5 and unsupported codes");
  drvRelease(drv);
}
