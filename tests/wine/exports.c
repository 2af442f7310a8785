/* The exports as a host finds them: by name and by ordinal, nothing else exported, and the two
 * describing functions with the arguments a host may leave out. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"

/* ---- exports: names, ordinals, the two describing functions ---- */
void checkExports(HMODULE module) {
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
