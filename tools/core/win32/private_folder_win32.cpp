// The OS layer on Windows: a private folder.
#include <windows.h>

#include <cstring>
#include <vector>

#include "core/os.h"
#include "core/win32/os_win32.h"

namespace ptztools {
namespace os {

namespace {

// Removes `path` with everything under it. A junction or a link is removed, never followed.
void removeTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // DeleteFileA refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return;
  }
  // A directory that is a reparse point skips the listing: RemoveDirectoryA below takes away the
  // link itself and leaves its target's contents alone.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The names are gathered first and the search handle closed before anything is deleted, since
    // an open search can keep the directory from being removed.
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0)
          names.push_back(entry.cFileName);
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
    for (const std::string& name : names) removeTree(path + "\\" + name);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

PrivateFolder::PrivateFolder() {
  char former[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof former, former);
  // Zero means failure; a buffer too small yields the size needed, which is at least the buffer's
  // own.
  if (length == 0 || length >= sizeof former) {
    error_ = "cannot tell the current folder: " + systemMessage(GetLastError(), ".");
    return;
  }
  former_ = std::string(former, length);
  if (former_.back() != '\\') former_ += '\\';
  // The user's own folder for temporary files.
  char temporary[MAX_PATH + 1];
  const DWORD tempLength = GetTempPathA(sizeof temporary, temporary);
  if (tempLength == 0 || tempLength >= sizeof temporary) {
    error_ = "cannot find the folder for temporary files: " + systemMessage(GetLastError(), "");
    return;
  }
  // The tick count plus the attempt gives a new name after a collision: at tick 5000, 5000 and
  // then 5001. An existing folder is never adopted, because removeTree later deletes everything in
  // path_.
  for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::string name = std::string(temporary, tempLength) + "ptzhost-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      path_ = name;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      error_ =
          "cannot make a private folder (" + name + "): " + systemMessage(GetLastError(), name);
      return;
    }
  }
  // path_ is still empty here if all 100 names were taken.
  if (path_.empty() || !SetCurrentDirectoryA(path_.c_str())) {
    error_ =
        "cannot enter a private folder (" + path_ + "): " + systemMessage(GetLastError(), path_);
    // The folder was just made and nothing was put in it, so a plain removal is enough.
    if (!path_.empty()) RemoveDirectoryA(path_.c_str());
    path_.clear();
    return;
  }
  // Set only once the folder is made and entered; the destructor does nothing while this is
  // negative.
  formerHandle_ = 0;
}

PrivateFolder::~PrivateFolder() {
  if (formerHandle_ < 0) return;
  // Out of the folder in any case, so that it can go.
  if (!SetCurrentDirectoryA(former_.c_str())) SetCurrentDirectoryA("\\");
  removeTree(path_);
}

}  // namespace os
}  // namespace ptztools
