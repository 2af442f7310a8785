// The speed settings file through the system's own private-profile calls, on the path
// ".\ini\PTZ.ini" relative to the host's current directory. WritePrivateProfileStringA creates the
// file but not its directory, so a write creates the directory first; without that the first speed
// change on a fresh installation would be lost.
#include <windows.h>

#include <string.h>

#include "platform/profile.h"

namespace platform {
namespace {

// Appends `part` to the text in `path`; false when it does not fit.
bool append(char* path, size_t size, const char* part) {
  const size_t used = strlen(path);
  const size_t length = strlen(part);
  if (used + length >= size) return false;
  memcpy(path + used, part, length + 1);
  return true;
}

// ".\<dir>" and ".\<dir>\<file>"; false when they do not fit.
bool profilePaths(const char* dir, const char* file, char* directory, char* path, size_t size) {
  directory[0] = '\0';
  if (!append(directory, size, ".\\") || !append(directory, size, dir)) return false;
  path[0] = '\0';
  return append(path, size, directory) && append(path, size, "\\") && append(path, size, file);
}

}  // namespace

uint32_t profileReadInt(const char* dir, const char* file, const char* section, const char* key,
                        int32_t defaultValue) {
  char directory[MAX_PATH];
  char path[MAX_PATH];
  if (!profilePaths(dir, file, directory, path, MAX_PATH)) {
    return static_cast<uint32_t>(defaultValue);
  }
  return GetPrivateProfileIntA(section, key, defaultValue, path);
}

bool profileWriteString(const char* dir, const char* file, const char* section, const char* key,
                        const char* value) {
  char directory[MAX_PATH];
  char path[MAX_PATH];
  if (!profilePaths(dir, file, directory, path, MAX_PATH)) return false;
  if (!CreateDirectoryA(directory, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

// The system keeps its own copy of the file; the module keeps none.
void profileCacheRetain() {}
void profileCacheRelease() {}

}  // namespace platform
