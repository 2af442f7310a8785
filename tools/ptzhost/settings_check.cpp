#include "ptzhost/settings_check.h"

#include <filesystem>
#include <fstream>

namespace ptzhost {

std::string settingsFileProblem() {
  namespace fs = std::filesystem;
  const fs::path directory = "ini";
  const fs::path file = directory / "PTZ.ini";
  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    return fs::exists(directory, error) ? "ini is not a directory"
                                        : "the directory ini cannot be made here";
  }
  if (fs::exists(file, error)) {
    if (!fs::is_regular_file(file, error)) return "ini/PTZ.ini is not a file";
    // The module reads the file whole before it writes the new one.
    if (!std::ifstream(file)) return "ini/PTZ.ini cannot be read";
  }
  // The module writes a new file beside the old one and renames it over.
  const fs::path probe = directory / ".ptzhost-write-check";
  if (!std::ofstream(probe)) return "the directory ini is not writable";
  fs::remove(probe, error);
  return "";
}

std::string settingsFileWarning() {
  const std::string problem = settingsFileProblem();
  return problem.empty() ? problem : "the speed is not stored in ./ini/PTZ.ini: " + problem;
}

}  // namespace ptzhost
