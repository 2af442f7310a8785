// The settings file on POSIX. Reads go through the reader of profile_cache.h. Writes are
// serialised (a mutex within the process, an advisory lock on the written file's directory across
// processes) and replace the file atomically: the new text goes to a temporary file in the same
// directory, which is flushed to disk and renamed over the old one, so a crash or a second host
// never leaves a half-written file or loses another camera's key.
//
// When the path is a symbolic link (say, to a settings file that several installations share),
// the write goes where the link leads, as Windows writes through a link: the temporary file goes
// beside the file the links end at and is renamed over that file, and the links stay as they are.
// The file keeps its encoding (ini_encoding.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/ini_encoding.h"
#include "platform/posix/ini_text.h"
#include "platform/posix/profile_cache.h"
#include "platform/profile.h"

namespace platform {
namespace {

pthread_mutex_t gWriters = PTHREAD_MUTEX_INITIALIZER;

// A whole file in memory.
struct FileBytes {
  char* data = nullptr;
  size_t size = 0;
  ~FileBytes() { free(data); }
};

// Reads the regular file at `dirfd`/`name`; false when it cannot be opened or read, with errno
// ENOENT when there is no file.
bool readAll(int dirfd, const char* name, FileBytes* text, struct stat* info) {
  // Not blocking: a FIFO in the file's place must not hang the host.
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = fstat(fd, info) == 0;
  if (ok && !S_ISREG(info->st_mode)) {
    errno = EISDIR;
    ok = false;
  }
  size_t capacity = ok && info->st_size > 0 ? static_cast<size_t>(info->st_size) + 1 : 4096;
  text->data = static_cast<char*>(malloc(capacity));
  ok = ok && text->data != nullptr;
  while (ok) {
    if (text->size == capacity) {
      char* grown = static_cast<char*>(realloc(text->data, capacity * 2));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      text->data = grown;
      capacity *= 2;
    }
    const ssize_t n = read(fd, text->data + text->size, capacity - text->size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->size += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

// Buffered writes to a file descriptor.
class FdSink : public ini::Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(const char* data, size_t size) override {
    if (size >= sizeof buffer_) return flush() && writeFully(data, size);
    if (used_ + size > sizeof buffer_ && !flush()) return false;
    for (size_t i = 0; i < size; ++i) buffer_[used_ + i] = data[i];
    used_ += size;
    return true;
  }
  bool flush() {
    const bool ok = writeFully(buffer_, used_);
    used_ = 0;
    return ok;
  }

 private:
  bool writeFully(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_;
  size_t used_ = 0;
  char buffer_[16384];
};

// Replaces `dirfd`/`file` with its text plus the new value, in the file's own encoding; the
// caller holds the writers' locks.
bool replaceFile(int dirfd, const char* file, const char* section, const char* key,
                 const char* value) {
  FileBytes old;
  struct stat info;
  const bool existed = readAll(dirfd, file, &old, &info);
  if (!existed && errno != ENOENT) return false;
  ini::FileText text;
  if (!text.decode(ini::Span{old.data, old.size})) return false;

  char temp[NAME_MAX + 1];
  if (snprintf(temp, sizeof temp, ".%s.new", file) >= static_cast<int>(sizeof temp)) return false;
  const int fd = openat(dirfd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;

  FdSink sink(fd);
  ini::EncodingSink encoded(text, sink);
  bool ok = ini::writeWithValue(text.text(), section, key, value, encoded) && encoded.finish() &&
            sink.flush();
  if (ok && existed) ok = fchmod(fd, info.st_mode & 07777) == 0;
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(dirfd, temp, dirfd, file) == 0;
  if (!ok) {
    unlinkat(dirfd, temp, 0);
    return false;
  }
  fsync(dirfd);  // makes the rename itself durable
  return true;
}

// As many links in a row as the kernel itself follows.
constexpr int kMaxLinks = 40;

// The file a write to `path` goes to: `path` itself, or the file at the end of its chain of
// symbolic links (which need not exist yet). A relative link leads from the link's own directory.
// False for a loop, a chain too long or a path too long.
bool followLinks(const char* path, char* target, size_t size) {
  if (snprintf(target, size, "%s", path) >= static_cast<int>(size)) return false;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    char link[PATH_MAX];
    const ssize_t n = readlink(target, link, sizeof link - 1);
    // Not a link, or nothing there: this is the file (a missing one is created).
    if (n < 0) return true;
    link[n] = '\0';
    const char* slash = strrchr(target, '/');
    const size_t kept =
        link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;
    if (kept + static_cast<size_t>(n) >= size) return false;
    memcpy(target + kept, link, static_cast<size_t>(n) + 1);
  }
  return false;
}

// Splits `path` in place into its directory and its last name; false when it has no last name.
bool splitPath(char* path, const char** dir, const char** name) {
  char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    *dir = ".";
    *name = path;
  } else {
    *name = slash + 1;
    *slash = '\0';
    *dir = slash == path ? "/" : path;
  }
  return **name != '\0';
}

// Takes the writers' lock on the directory `dirfd` (across processes) and replaces the file.
bool replaceLocked(int dirfd, const char* file, const char* section, const char* key,
                   const char* value) {
  // The lock goes on the directory, not the file: the file is replaced by every write, and a lock
  // on the old one would not hold off a writer that opened the new one.
  int rc;
  while ((rc = flock(dirfd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  const bool ok = replaceFile(dirfd, file, section, key, value);
  if (rc == 0) flock(dirfd, LOCK_UN);
  return ok;
}

}  // namespace

uint32_t profileReadInt(const char* dir, const char* file, const char* section, const char* key,
                        int32_t defaultValue) {
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", dir, file) >= static_cast<int>(sizeof path)) {
    return static_cast<uint32_t>(defaultValue);
  }
  return cachedProfileReadInt(path, section, key, defaultValue);
}

bool profileWriteString(const char* dir, const char* file, const char* section, const char* key,
                        const char* value) {
  char path[PATH_MAX];
  char target[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", dir, file) >= static_cast<int>(sizeof path)) {
    return false;
  }
  pthread_mutex_lock(&gWriters);
  bool ok = false;
  const char* targetDir;
  const char* targetName;
  if ((mkdir(dir, 0755) == 0 || errno == EEXIST) && followLinks(path, target, sizeof target) &&
      splitPath(target, &targetDir, &targetName)) {
    const int dirfd = open(targetDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
      ok = replaceLocked(dirfd, targetName, section, key, value);
      close(dirfd);
    }
  }
  pthread_mutex_unlock(&gWriters);
  return ok;
}

}  // namespace platform
