// Which driver module ptzhost loads. One named with --module wins; otherwise the module
// installed with the program, found from the program's own place (bin/ -> ../lib/), so that an
// installed copy works under whatever prefix it was installed or unpacked; otherwise the module
// of the build that produced the program.
#ifndef TOOLS_PTZHOST_MODULE_LOCATION_H
#define TOOLS_PTZHOST_MODULE_LOCATION_H

#include <string>

namespace ptzhost {

struct ModuleLocation {
  enum class Source { Option, Installed, Build };

  std::string path;
  Source source;

  // How it was chosen, for people ("installed beside ptzhost") and for JSON ("installed").
  const char* describe() const;
  const char* name() const;
};

// `requested` is the --module value (empty when none was given), `programDir` the running
// program's directory (empty when unknown), `installed` the installed module's path relative to
// that directory, `built` the build's module. Throws ModuleError when no default exists.
ModuleLocation locateModule(const std::string& requested, const std::string& programDir,
                            const std::string& installed, const std::string& built);

// The same for this program, with the paths its build was configured with.
ModuleLocation locateModule(const std::string& requested);

// "DESCRIPTION (PATH, how it was chosen)": what a run and --version say they loaded.
std::string moduleSummary(const char* description, const ModuleLocation& location);

}  // namespace ptzhost

#endif
