#include <signal.h>

#include "ptzhost/host_platform.h"

namespace ptzhost {

void prepareProcess() { signal(SIGPIPE, SIG_IGN); }

const PlatformHelp& platformHelp() {
  static const PlatformHelp help = {
      "PATH",
      "serial device to open (configured from the module's line settings);\n"
      "                       it is taken for this program alone and given back as it was\n",
      "the one this build produced",
      "'/'",
      "SIGINT, SIGTERM, SIGHUP",
      "signal",
      "128+N after signal N",
  };
  return help;
}

}  // namespace ptzhost
