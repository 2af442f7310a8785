// ptzhost's command line: the options, the help, --version, and which module it loads.
#ifndef TOOLS_PTZHOST_CLI_H
#define TOOLS_PTZHOST_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/report.h"
#include "ptzhost/keys.h"

namespace ptzhost {

struct Options {
  std::string device;
  bool dryRun = false;
  std::string module;  // empty: the module installed with ptzhost, else the build's
  uint64_t camera = 1;
  uint32_t port = 1;
  uint32_t address = 1;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  KeyboardOptions keyboard;
  std::vector<std::string> commands;  // the words after the options, not yet parsed
};

// Options come first; the first word that is not an option starts the commands.
ptztools::Parsed<Options> parseOptions(int argc, const char* const* argv);

// --help: "Usage: ...", the options, the commands, the keys, examples, files, exit status; each
// line within ptztools::kHelpColumns. The manual page is made of it.
std::string helpText();
// "Keys in the keyboard mode:" and one line per action with its keys.
std::string keyboardHelpText();
// What the "help" command prints: the command list as text, or as one JSON object
// {"event":"help","commands":[...]}.
ptztools::Report helpReport();

// Which driver module ptzhost loads. One named with --module wins; otherwise the module
// installed with the program, found from the program's own place (bin/ -> ../lib/, or beside
// ptzhost.exe), so that an installed copy works under whatever prefix it was installed or
// unpacked. A build tree is laid out the same way.
struct ModuleLocation {
  enum class Source { Option, Installed };
  std::string path;
  Source source = Source::Option;
  // How it was chosen, for people ("installed beside ptzhost") and for JSON ("installed").
  const char* describe() const;
  const char* name() const;
};
// `requested` is the --module value (empty when none was given), `programDir` the running
// program's directory (empty when unknown), `installed` the installed module's path relative to
// that directory. An error when no default exists.
ptztools::Parsed<ModuleLocation> locateModule(const std::string& requested,
                                              const std::string& programDir,
                                              const std::string& installed);
// The same for this program, with the install layout it was built for.
ptztools::Parsed<ModuleLocation> locateModule(const std::string& requested);
// "DESCRIPTION (PATH, how it was chosen)": what a run and --version say they loaded.
std::string moduleSummary(const std::string& description, const ModuleLocation& location);

// ptzhost --version: the project's version, then the module a run would load (chosen the same
// way) with the module's own description. Returns the exit status: 1 when no module loads.
int reportVersion(const std::string& requestedModule);

}  // namespace ptzhost

#endif
