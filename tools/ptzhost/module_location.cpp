/*
 * Settles on one module path and keeps with it the reason it was chosen, which describe() and
 * name() later put into words. The one-argument locateModule fills in this program's directory and
 * configured paths and leaves the choice to the four-argument one. Nothing is loaded here, so a
 * returned path may still fail to load.
 */
#include "ptzhost/module_location.h"

#include <filesystem>
#include <system_error>

#include "ptzhost/host_platform.h"
#include "ptzhost/module_loader.h"

namespace ptzhost {
namespace {

// An error during the lookup counts as absent instead of throwing.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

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
  // Not checked for existence: a mistyped path is returned as given and does not fall through to
  // another module.
  if (!requested.empty()) return {requested, ModuleLocation::Source::Option};
  std::string besideProgram;
  if (!programDir.empty()) {
    // Normalised as text: /opt/p/bin with ../lib/m.so gives /opt/p/lib/m.so.
    besideProgram = (std::filesystem::path(programDir) / installed).lexically_normal().string();
    if (exists(besideProgram)) return {besideProgram, ModuleLocation::Source::Installed};
  }
  if (exists(built)) return {built, ModuleLocation::Source::Build};
  // besideProgram is still empty when the program's directory is unknown, so the message names
  // only the places looked at.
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
