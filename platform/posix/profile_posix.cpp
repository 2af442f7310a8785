// The settings file on POSIX. Reads take the file as it stands. Writes are serialised (a mutex
// within the process, an advisory lock on the file's directory across processes) and replace the
// file atomically: the new text goes to a temporary file in the same directory, which is flushed
// to disk and renamed over the old one, so a crash or a second host never leaves a half-written
// file or loses another camera's key.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/ini_text.h"
#include "platform/posix/profile_cache.h"
#include "platform/profile.h"

namespace platform {
namespace {

pthread_mutex_t gWriters = PTHREAD_MUTEX_INITIALIZER;

// A whole file in memory.
struct FileText {
  char* data = nullptr;
  size_t size = 0;
  ~FileText() { free(data); }
};

// Reads the file at `dirfd`/`name`; false when it cannot be opened or read.
bool readAll(int dirfd, const char* name, FileText* text, struct stat* info) {
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, info) == 0;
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

// Replaces `dirfd`/`file` with its text plus the new value; the caller holds the writers' locks.
bool replaceFile(int dirfd, const char* file, const char* section, const char* key,
                 const char* value) {
  FileText old;
  struct stat info;
  const bool existed = readAll(dirfd, file, &old, &info);
  if (!existed && errno != ENOENT) return false;
  // Rewriting a UTF-16 file byte by byte would leave it in two encodings: it stays as it is.
  if (existed && ini::isUtf16(ini::Span{old.data, old.size})) return false;

  char temp[NAME_MAX + 1];
  if (snprintf(temp, sizeof temp, ".%s.new", file) >= static_cast<int>(sizeof temp)) return false;
  const int fd = openat(dirfd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;

  FdSink sink(fd);
  bool ok =
      ini::writeWithValue(ini::Span{old.data, old.size}, section, key, value, sink) && sink.flush();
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

}  // namespace

uint32_t profileReadInt(const char* dir, const char* file, const char* section, const char* key,
                        int32_t defaultValue) {
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", dir, file) >= static_cast<int>(sizeof path)) {
    return static_cast<uint32_t>(defaultValue);
  }
  uint32_t cached;
  if (cachedProfileReadInt(path, section, key, defaultValue, &cached)) return cached;
  FileText text;
  struct stat info;
  ini::Span value;
  if (!readAll(AT_FDCWD, path, &text, &info) ||
      !ini::findValue(ini::Span{text.data, text.size}, section, key, &value) || value.size == 0) {
    return static_cast<uint32_t>(defaultValue);
  }
  return ini::parseInteger(value);
}

bool profileWriteString(const char* dir, const char* file, const char* section, const char* key,
                        const char* value) {
  pthread_mutex_lock(&gWriters);
  bool ok = false;
  if (mkdir(dir, 0755) == 0 || errno == EEXIST) {
    const int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
      // The lock goes on the directory, not the file: the file is replaced by every write, and a
      // lock on the old one would not hold off a writer that opened the new one.
      int rc;
      while ((rc = flock(dirfd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      ok = replaceFile(dirfd, file, section, key, value);
      if (rc == 0) flock(dirfd, LOCK_UN);
      close(dirfd);
    }
  }
  pthread_mutex_unlock(&gWriters);
  return ok;
}

}  // namespace platform
