// Whether the gateway may trust a file or folder that someone else could have changed, one file
// per OS (file_trust_posix.cpp: owners and mode bits; file_trust_win32.cpp). The module's speed
// store is written below the state directory: when another user can write there, they can put a
// link at ini/PTZ.ini and have a gateway run as root overwrite any file. The rule is the one ssh
// servers apply to a user's key folder: owned by this user or root, writable by no one else.
#ifndef TOOLS_PTZGATE_FILE_TRUST_H
#define TOOLS_PTZGATE_FILE_TRUST_H

#include <string>

namespace ptzgate {

// Why the folder `path` may not hold the gateway's state ("is writable by its group", "is owned
// by user 1001"), or an empty string. A folder that does not exist yet is fine: the module
// creates it as this user.
std::string untrustedFolder(const std::string& path);

// Who besides the owner may read `path` ("mode 0644"; on Windows "an access list that lets every
// user read it"), or an empty string.
std::string readableByOthers(const std::string& path);
// How to keep a file to its owner, said after a warning of readableByOthers.
extern const char* const kOwnerOnlyAdvice;

// True when the process runs with the system's full rights (POSIX: effective user root).
bool runsAsAdministrator();

}  // namespace ptzgate

#endif
