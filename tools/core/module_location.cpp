/*
 * Settles on one path for the driver module and words that choice for people and for JSON. A
 * requested path wins outright; otherwise the installed relative path is joined to the program's
 * directory and accepted only if something exists there. The outcome is either a filled location
 * or an error text that tells the user to give --module.
 */
#include "core/module_location.h"

#include <vector>

#include "core/os.h"

namespace ptztools {

const char kInstalledModule[] = PTZTOOLS_INSTALLED_MODULE;

namespace {

// `dir`/`relative` with "." and ".." taken out, as a person would write the path.
std::string joinNormal(const std::string& dir, const std::string& relative) {
  if (relative.find("..") == std::string::npos) {
    // A file beside the program: the directory as the system spelled it.
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return dir + (separated ? "" : "/") + relative;
  }
  // The ".." parts are resolved on the text alone, without asking the file system: "/opt/x/bin"
  // with "../lib/m.so" drops "bin" and gives "/opt/x/lib/m.so".
  const std::string whole = dir + "/" + relative;
  const bool absolute = !whole.empty() && whole[0] == '/';
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= whole.size()) {
    std::size_t to = whole.find_first_of("/\\", from);
    if (to == std::string::npos) to = whole.size();
    const std::string part = whole.substr(from, to - from);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        // A ".." above the root is dropped, while a relative path keeps its leading ones, since
        // nothing before them can be cancelled.
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = to + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace

std::string ModuleLocation::describe() const {
  return source == Source::Option ? "given with --module" : "installed beside " + program;
}

const char* ModuleLocation::name() const {
  return source == Source::Option ? "option" : "installed";
}

Parsed<ModuleLocation> locateModule(const std::string& requested, const std::string& program,
                                    const std::string& programDir, const std::string& installed) {
  Parsed<ModuleLocation> result;
  if (!requested.empty()) {
    // Taken as given, with no check that it exists, so a wrong path never falls back to the
    // installed module.
    result.value = {requested, ModuleLocation::Source::Option, program};
    return result;
  }
  std::string besideProgram;
  // An empty directory must not reach joinNormal, whose added "/" would make the result start at
  // the root.
  if (!programDir.empty()) {
    besideProgram = joinNormal(programDir, installed);
    if (os::exists(besideProgram)) {
      result.value = {besideProgram, ModuleLocation::Source::Installed, program};
      return result;
    }
  }
  // besideProgram is still empty only when the directory was unknown, which selects the wording.
  result.error = "no driver module " +
                 (besideProgram.empty() ? std::string("found (the program's place is unknown)")
                                        : "beside " + program + " (" + besideProgram + ")") +
                 "; give --module PATH";
  return result;
}

Parsed<ModuleLocation> locateModule(const std::string& requested, const std::string& program) {
  return locateModule(requested, program, os::programDirectory(), kInstalledModule);
}

std::string moduleSummary(const std::string& description, const ModuleLocation& location) {
  return description + " (" + location.path + ", " + location.describe() + ")";
}

}  // namespace ptztools
