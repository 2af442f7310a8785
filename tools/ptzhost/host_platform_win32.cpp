/*
 * Supplies the Windows side of the process set-up, the program's location and the usage wording.
 */
#include <windows.h>

#include <vector>

#include "ptzhost/host_platform.h"

namespace ptzhost {

void prepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

std::string programDirectory() {
  std::vector<char> exe(MAX_PATH);
  for (;;) {
    // When the path does not fit, the call returns the buffer size, so only a smaller length is a
    // complete path. The buffer doubles until it fits: 260, 520, 1040.
    const DWORD length = GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0) return "";
    if (length < exe.size()) {
      std::string dir(exe.data(), length);
      // Keeps the trailing separator: C:\tools\ptzhost.exe gives C:\tools\. With no separator,
      // npos + 1 wraps to 0 and the result is empty.
      dir.erase(dir.find_last_of("\\/") + 1);
      return dir;
    }
    exe.resize(exe.size() * 2);  // cut short: a longer path
  }
}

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
