// Reads each camera's speed from ini/PTZ.ini in <dir> through the POSIX module's speed store and
// compares it with the value the Windows module stored there.
//   speed_readback <dir> <deviceId>=<speed>...
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "driver/speed_store.h"

int main(int argc, char** argv) {
  if (argc < 3 || chdir(argv[1]) != 0) {
    fprintf(stderr, "usage: speed_readback <dir> <deviceId>=<speed>...\n");
    return 2;
  }
  int passed = 0, failed = 0;
  for (int i = 2; i < argc; ++i) {
    unsigned long long id;
    unsigned speed;
    if (sscanf(argv[i], "%llu=%u", &id, &speed) != 2) {
      printf("FAIL: malformed pair %s\n", argv[i]);
      ++failed;
      continue;
    }
    const unsigned read = pelcod::loadSpeed(id);
    if (read == speed) {
      ++passed;
    } else {
      printf("FAIL: camera %llu: the POSIX reader read %u, the Windows module stored %u\n", id,
             read, speed);
      ++failed;
    }
  }
  printf("readback: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
