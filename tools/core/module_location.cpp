#include "core/module_location.h"

#include <cstdio>
#include <vector>

#include "core/core.h"
#include "core/os.h"
#include "core/session.h"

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
    result.value = {requested, ModuleLocation::Source::Option, program};
    return result;
  }
  std::string besideProgram;
  if (!programDir.empty()) {
    besideProgram = joinNormal(programDir, installed);
    if (os::exists(besideProgram)) {
      result.value = {besideProgram, ModuleLocation::Source::Installed, program};
      return result;
    }
  }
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

int reportVersion(const std::string& program, const std::string& requestedModule) {
  printVersion(program.c_str());
  std::fflush(stdout);
  const Parsed<ModuleLocation> location = locateModule(requestedModule, program);
  if (!location.ok()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), location.error.c_str());
    return 1;
  }
  Module module(location.value.path);
  if (!module.ok()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), module.error().c_str());
    return 1;
  }
  std::printf("module: %s\n", moduleSummary(module.description(), location.value).c_str());
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: the version cannot be written\n", program.c_str());
    return 1;
  }
  return 0;
}

}  // namespace ptztools
