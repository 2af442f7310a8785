// The OS layer on POSIX: a private folder.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

namespace {

// Removes `name` in `dirfd` with everything under it. Links are removed, never followed.
void removeTree(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The names first: what a directory stream returns once entries go is not defined.
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(fd)) {
      while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
          names.push_back(entry->d_name);
      }
      for (const std::string& entry : names) removeTree(dirfd(dir), entry.c_str());
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

PrivateFolder::PrivateFolder() {
  char former[PATH_MAX];
  if (getcwd(former, sizeof former) == nullptr) {
    error_ = "cannot tell the current directory: " + reason();
    return;
  }
  former_ = std::string(former) + (former[1] == '\0' ? "" : "/");
  // Not read: only gone back to (a directory this user may enter but not list will do).
  const int handle = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) {
    error_ = "cannot keep the current directory: " + reason();
    return;
  }
  const char* temporary = getenv("TMPDIR");
  const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  std::string name = base + "/ptzhost-XXXXXX";
  // mkdtemp makes it new, with mode 0700.
  const bool made = mkdtemp(&name[0]) != nullptr;
  if (!made || chdir(name.c_str()) != 0) {
    error_ = "cannot make a private folder in " + base + ": " + reason();
    if (made) rmdir(name.c_str());
    close(handle);
    return;
  }
  path_ = name;
  formerHandle_ = handle;
}

PrivateFolder::~PrivateFolder() {
  if (formerHandle_ < 0) return;
  const int handle = static_cast<int>(formerHandle_);
  if (fchdir(handle) != 0) {
    // Out of the folder all the same, so that it can go.
    if (chdir("/") != 0) return;
  }
  close(handle);
  removeTree(AT_FDCWD, path_.c_str());
}

}  // namespace os
}  // namespace ptztools
