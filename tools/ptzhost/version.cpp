/*
 * Prints the project's version before it looks for a module, so that line appears even when
 * locating or loading throws; the exception then becomes one line on stderr and exit status 1.
 */
#include "ptzhost/version.h"

#include <cstdio>
#include <exception>

#include "common/version.h"
#include "ptzhost/module_loader.h"
#include "ptzhost/module_location.h"

namespace ptzhost {

int reportVersion(const std::string& requestedModule) {
  ptztools::printVersion("ptzhost");
  // Flushed now so that a buffered stdout cannot put this line after an error written to stderr.
  std::fflush(stdout);
  try {
    const ModuleLocation location = locateModule(requestedModule);
    Module module(location.path);
    char description[128] = {0};
    module.getDrvInfo(description, nullptr, nullptr);
    std::printf("module: %s\n", moduleSummary(description, location).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ptzhost: %s\n", e.what());
    return 1;
  }
}

}  // namespace ptzhost
