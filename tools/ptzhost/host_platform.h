// What ptzhost does differently by platform beside the line (serial_line.h), the module
// (module_loader.h) and standard input (script_input.h): the process's set-up and the words of
// the usage text. host_platform_posix.cpp and host_platform_win32.cpp.
#ifndef TOOLS_PTZHOST_HOST_PLATFORM_H
#define TOOLS_PTZHOST_HOST_PLATFORM_H

#include <string>

namespace ptzhost {

// Readies the process before anything is loaded or opened, so that neither the output nor the
// module can end or stall the host before it has stopped the camera: on POSIX output that nobody
// reads any more (ptzhost ... | head) is only a lost line, not SIGPIPE; on Windows a module or
// a DLL of its that fails to load gives an error, not a dialog box that waits for a click.
void prepareProcess();

// The directory of the running program's own file (links resolved, so that a link to an installed
// ptzhost still finds the module installed beside the real one); empty when it cannot be told.
std::string programDirectory();

// The platform's words in the usage text.
struct PlatformHelp {
  const char* device;           // what --device takes: "PATH"
  const char* deviceHelp;       // the rest of --device's lines, after "  -d, --device PATH    "
  const char* moduleDefault;    // "the one this build produced"
  const char* directoryMarks;   // what makes a module name a path: "'/'"
  const char* interrupts;       // what ends the host like quit: "SIGINT, SIGTERM, SIGHUP"
  const char* interrupt;        // one of them, "signal"
  const char* interruptStatus;  // the exit status after them, "128+N after signal N"
};
const PlatformHelp& platformHelp();

}  // namespace ptzhost

#endif
