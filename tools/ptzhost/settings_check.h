// Whether the module can store a camera's speed. The module writes ./ini/PTZ.ini (relative to the
// current directory) and cannot report that it failed, so the host looks for itself.
#ifndef TOOLS_PTZHOST_SETTINGS_CHECK_H
#define TOOLS_PTZHOST_SETTINGS_CHECK_H

#include <string>

namespace ptzhost {

// Why the speed file cannot be written ("ini is not a directory", "ini/PTZ.ini cannot be read",
// "the directory ini is not writable"), or an empty string. Meant for after a speed change,
// when the module has made the directory if it could.
std::string settingsFileProblem();

// The same as the warning a user sees: "the speed is not stored in ./ini/PTZ.ini: <why>", or an
// empty string.
std::string settingsFileWarning();

}  // namespace ptzhost

#endif
