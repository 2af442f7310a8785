// Stores the speeds of a run of cameras through the module, one driver object per camera, as a
// host changing each camera's speed would:
//   speed_writer <first id> <count> <first speed> [--progress]
// Camera first+i gets the speed first speed+i. With --progress the number of cameras done so far
// is written to stdout after each one, so that a test can kill the writer at a known point.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PelcoD_Brastok.h"

namespace {
int32_t PTZ_CALL discardFrame(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <first id> <count> <first speed> [--progress]\n", argv[0]);
    return 2;
  }
  const unsigned long long first = strtoull(argv[1], nullptr, 10);
  const unsigned long count = strtoul(argv[2], nullptr, 10);
  const unsigned long speed = strtoul(argv[3], nullptr, 10);
  const bool progress = argc > 4 && strcmp(argv[4], "--progress") == 0;
  for (unsigned long i = 0; i < count; ++i) {
    PtzDrv* drv = FactroyCXDrv(nullptr, first + i, discardFrame, 0);
    if (drv == nullptr) return 1;
    const uint16_t word = static_cast<uint16_t>(speed + i);
    uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    const int32_t result = drv->Control(PTZ_SET_SPEED, bytes, 0);
    drv->Release();
    if (result != PTZ_OK) return 1;
    if (progress) {
      printf("%lu\n", i + 1);
      fflush(stdout);
    }
  }
  return 0;
}
