#include "common/version.h"

#include <cstdio>

namespace ptztools {

// PELCOD_VERSION and PELCOD_DESCRIPTION come from the project's own declaration in the build.
void printVersion(const char* program) {
  std::printf("%s (PelcoD_Brastok) %s\n%s\n", program, PELCOD_VERSION, PELCOD_DESCRIPTION);
}

}  // namespace ptztools
