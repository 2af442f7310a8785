/*
 * Each question about a path is answered from one stat call's owner and mode bits, as a phrase for
 * a message or an empty string.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ptzgate/file_trust.h"

namespace ptzgate {

std::string untrustedFolder(const std::string& path) {
  struct stat st {};
  // The folder the module will use, wherever a link leads: that is what must be safe.
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "" : std::string("cannot be checked: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  // Ownership is tested before the mode bits, because an owner can change those at will.
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "is owned by user " + std::to_string(st.st_uid) + ", not by this one or root";
  if (st.st_mode & S_IWOTH) return "is writable by every user";
  if (st.st_mode & S_IWGRP) return "is writable by its group";
  return "";
}

std::string readableByOthers(const std::string& path) {
  struct stat st {};
  // A failed stat, as for a missing file, also gives an empty string.
  if (stat(path.c_str(), &st) != 0 || !(st.st_mode & (S_IRGRP | S_IROTH))) return "";
  char mode[16];
  // The mask drops the file type bits: a regular file's 0100644 prints as "mode 0644".
  std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

const char* const kOwnerOnlyAdvice = "chmod 600 it";

bool runsAsAdministrator() { return geteuid() == 0; }

}  // namespace ptzgate
