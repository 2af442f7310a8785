// ptzhost --version: the project's version, then the module a run would load (chosen the same
// way) with the module's own description. Returns the exit status: 1 when no module loads.
#ifndef TOOLS_PTZHOST_VERSION_H
#define TOOLS_PTZHOST_VERSION_H

#include <string>

namespace ptzhost {

int reportVersion(const std::string& requestedModule);

}  // namespace ptzhost

#endif
