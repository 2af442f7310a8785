#include "ptzhost/module_location.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "ptzhost/module_loader.h"

namespace ptzhost {
namespace {

// The program file itself, with every symbolic link on the way resolved, so that a link to an
// installed ptzhost still finds the module installed beside the real one.
std::string programDirectory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

const char* ModuleLocation::describe() const {
  switch (source) {
    case Source::Option:
      return "given with --module";
    case Source::Installed:
      return "installed beside ptzhost";
    case Source::Build:
      return "this build's";
  }
  return "";
}

const char* ModuleLocation::name() const {
  switch (source) {
    case Source::Option:
      return "option";
    case Source::Installed:
      return "installed";
    case Source::Build:
      return "build";
  }
  return "";
}

ModuleLocation locateModule(const std::string& requested, const std::string& programDir,
                            const std::string& installed, const std::string& built) {
  if (!requested.empty()) return {requested, ModuleLocation::Source::Option};
  std::string besideProgram;
  if (!programDir.empty()) {
    besideProgram = (std::filesystem::path(programDir) / installed).lexically_normal().string();
    if (exists(besideProgram)) return {besideProgram, ModuleLocation::Source::Installed};
  }
  if (exists(built)) return {built, ModuleLocation::Source::Build};
  throw ModuleError("no driver module " +
                    (besideProgram.empty() ? "" : "beside ptzhost (" + besideProgram + ") or ") +
                    "in the build (" + built + "); give --module PATH");
}

ModuleLocation locateModule(const std::string& requested) {
  return locateModule(requested, programDirectory(), PTZHOST_INSTALLED_MODULE,
                      PTZHOST_BUILT_MODULE);
}

std::string moduleSummary(const char* description, const ModuleLocation& location) {
  return std::string(description) + " (" + location.path + ", " + location.describe() + ")";
}

}  // namespace ptzhost
