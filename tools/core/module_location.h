// Which driver module a shipped program loads, and the line that says what it loaded. One named
// with --module wins; otherwise the module installed with the program, found from the program's
// own place (bin/ -> ../lib/<architecture>/pelcod-brastok/, or beside the .exe), so that an installed copy works under
// whatever prefix it was installed or unpacked. A build tree is laid out the same way.
#ifndef TOOLS_CORE_MODULE_LOCATION_H
#define TOOLS_CORE_MODULE_LOCATION_H

#include <string>

#include "core/arguments.h"

namespace ptztools {

// The installed module's path relative to the programs' directory, as the build laid it out:
// "../lib/x86_64-linux-gnu/pelcod-brastok/PelcoD_Brastok.so", or the DLL's name on
// Windows.
extern const char kInstalledModule[];

struct ModuleLocation {
  enum class Source { Option, Installed };
  std::string path;
  Source source = Source::Option;
  std::string program;  // the program it was found for: "ptzhost"
  // How it was chosen, for people ("installed beside ptzhost") and for JSON ("installed").
  std::string describe() const;
  const char* name() const;
};

// `requested` is the --module value (empty when none was given), `program` the program's name,
// `programDir` its directory (empty when unknown), `installed` the installed module's path
// relative to that directory. An error when no default exists.
Parsed<ModuleLocation> locateModule(const std::string& requested, const std::string& program,
                                    const std::string& programDir, const std::string& installed);
// The same for the running program, with the install layout it was built for.
Parsed<ModuleLocation> locateModule(const std::string& requested, const std::string& program);

// "DESCRIPTION (PATH, how it was chosen)": what a run and --version say they loaded.
std::string moduleSummary(const std::string& description, const ModuleLocation& location);

}  // namespace ptztools

#endif
