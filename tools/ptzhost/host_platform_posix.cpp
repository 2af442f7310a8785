/*
 * Supplies the POSIX side of the process set-up, the program's location and the usage wording. The
 * location comes from the proc file system, so it relies on /proc being mounted.
 */
#include <signal.h>

#include <filesystem>
#include <system_error>

#include "ptzhost/host_platform.h"

namespace ptzhost {

// The disposition holds for the whole process, module included: writing to a closed pipe then
// fails with EPIPE.
void prepareProcess() { signal(SIGPIPE, SIG_IGN); }

std::string programDirectory() {
  std::error_code error;
  // The error_code overload reports failure without throwing.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

const PlatformHelp& platformHelp() {
  static const PlatformHelp help = {
      "PATH",
      "serial device to open (configured from the module's line settings);\n"
      "                       it is taken for this program alone and given back as it was\n",
      "the one installed with ptzhost, in\n"
      "                       the lib folder beside its bin folder, else the one its build\n"
      "                       produced; the start line says which one it loaded",
      "'/'",
      "SIGINT, SIGTERM, SIGHUP",
      "signal",
      "128+N after signal N",
  };
  return help;
}

}  // namespace ptzhost
