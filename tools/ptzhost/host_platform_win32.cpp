#include <windows.h>

#include "ptzhost/host_platform.h"

namespace ptzhost {

void prepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

const PlatformHelp& platformHelp() {
  static const PlatformHelp help = {
      "PORT",
      "COM port to open, e.g. COM3 or COM12 (set from the module's line\n"
      "                       settings); it is taken for this program alone and given back as\n"
      "                       it was\n",
      PTZHOST_MODULE_FILE " next to ptzhost.exe",
      "'\\' or '/'",
      "Ctrl-C, Ctrl-Break, closing the console",
      "Ctrl-C",
      "130 after Ctrl-C, Ctrl-Break or closing the console",
  };
  return help;
}

}  // namespace ptzhost
