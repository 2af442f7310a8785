#include "scratch_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {
namespace {

bool isWritableDirectory(const char* path) {
  struct stat info;
  return path != nullptr && path[0] != '\0' && stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
         access(path, W_OK | X_OK) == 0;
}

const char* tmpBase() {
  const char* tmpdir = getenv("TMPDIR");
  return isWritableDirectory(tmpdir) ? tmpdir : "/tmp";
}

void removeTree(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    removeContents(fd);
    close(fd);
  }
  rmdir(path);
}

[[noreturn]] void fail(const char* name, const char* what) {
  fprintf(stderr, "%s: %s\n", name, what);
  abort();
}

// The watcher: a child in a session of its own (Ctrl-C at the terminal reaches the fuzzing
// process, not the watcher), holding none of the caller's descriptors (a caller that reads the
// harness's output sees its end when the harness ends), blocked on a pipe whose other end only the
// fuzzing process holds. When that process ends, however it ends, the read returns.
void startWatcher(const char* path, const char* name) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail(name, "no pipe for the scratch watcher");
  const pid_t pid = fork();
  if (pid < 0) fail(name, "cannot start the scratch watcher");
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (dup2(ends[0], 3) < 0) _exit(1);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (close_range(4, ~0u, 0) != 0) {
      for (int fd = 4; fd < 1024; ++fd) close(fd);
    }
    if (chdir("/") != 0) _exit(1);
    char byte;
    while (read(3, &byte, 1) < 0 && errno == EINTR) {
    }
    removeTree(path);
    _exit(0);
  }
  close(ends[0]);
  // ends[1] stays open for the life of the process; close-on-exec keeps it out of the programs
  // libFuzzer starts (the workers of -jobs, the inner run of -merge), which have watchers of
  // their own.
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = std::string(tmpBase()) + "/pelcod-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) removeTree(path_.c_str());
}

ScratchWorkingDir::ScratchWorkingDir() {
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) != nullptr) previous_ = here;
  // When the change fails the test stays where it was, and its own check of path() reports it.
  if (!path().empty() && chdir(path().c_str()) != 0) previous_.clear();
}

ScratchWorkingDir::~ScratchWorkingDir() {
  // Back where the test started, before the base class removes the directory.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    fprintf(stderr, "scratch directory: cannot go back to %s\n", previous_.c_str());
  }
}

ProcessScratchDir makeProcessScratchDir(const char* name) {
  static char path[PATH_MAX];
  char pattern[PATH_MAX];
  const char* base = isWritableDirectory("/dev/shm") ? "/dev/shm" : tmpBase();
  if (snprintf(pattern, sizeof pattern, "%s/pelcod-%s-XXXXXX", base, name) >=
          static_cast<int>(sizeof pattern) ||
      mkdtemp(pattern) == nullptr || realpath(pattern, path) == nullptr) {
    fail(name, "no scratch directory");
  }
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(name, "cannot open the scratch directory");
  startWatcher(path, name);
  return ProcessScratchDir{path, fd};
}

void removeContents(int dirfd) {
  // A descriptor of its own: reading a directory moves the offset of the descriptor it reads. The
  // entries are read straight into a buffer on the stack (a directory stream would allocate 32 KB
  // for every call, once per input).
  const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  ssize_t n;
  while ((n = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (unlinkat(dirfd, name, 0) == 0) continue;
      const int child = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      removeContents(child);
      close(child);
      unlinkat(dirfd, name, AT_REMOVEDIR);
    }
  }
  close(fd);
}

}  // namespace testing_support
