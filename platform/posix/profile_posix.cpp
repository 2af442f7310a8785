// The settings file on POSIX. Reads go through the reader of profile_cache.h. Writes are
// serialised (a mutex within the process, an advisory lock on the written file's directory across
// processes) and replace the file atomically: the new text goes to a temporary file in the same
// directory, which is flushed to disk and renamed over the old one, so a crash or a second host
// never leaves a half-written file or loses another camera's key.
//
// The directory may be one that others can write (a service's ini/). So the temporary file is
// always created new, under a name no one can guess or take first, never through a link and never
// blocking (a FIFO planted there is never opened), and it gets the old file's owner, group and
// mode before it takes the file's place: a store run as root leaves a service account's file
// readable by that account and by no one else. Where the owner cannot be kept (a user who may
// write the file but does not own it), the file is rewritten in place, as Windows writes it, rather
// than replaced by one that others own.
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
#include <time.h>
#include <unistd.h>

#include "platform/posix/ini_encoding.h"
#include "platform/posix/ini_text.h"
#include "platform/posix/profile_cache.h"
#include "platform/profile.h"

namespace platform {
namespace {

pthread_mutex_t gWriters = PTHREAD_MUTEX_INITIALIZER;

uint64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A whole file in memory.
struct FileBytes {
  char* data = nullptr;
  size_t size = 0;
  ~FileBytes() { free(data); }
};

// Reads the regular file at `dirfd`/`name` (the end of the links, so never through one); false
// when it cannot be opened or read or is larger than a read may be, with errno ENOENT when there
// is no file.
bool readAll(int dirfd, const char* name, FileBytes* text, struct stat* info) {
  // Not blocking: a FIFO in the file's place must not hang the host.
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = fstat(fd, info) == 0;
  if (ok && !S_ISREG(info->st_mode)) {
    errno = EISDIR;
    ok = false;
  }
  if (ok && static_cast<uint64_t>(info->st_size) > kMaxSettingsFileSize) {
    errno = EFBIG;
    ok = false;
  }
  size_t capacity = ok && info->st_size > 0 ? static_cast<size_t>(info->st_size) + 1 : 4096;
  text->data = static_cast<char*>(malloc(capacity));
  ok = ok && text->data != nullptr;
  while (ok) {
    if (text->size > kMaxSettingsFileSize) {
      errno = EFBIG;
      ok = false;
      break;
    }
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
  // Bytes handed to the file so far (after flush(): all of them).
  off_t written() const { return written_; }

 private:
  bool writeFully(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
      written_ += n;
    }
    return true;
  }

  int fd_;
  off_t written_ = 0;
  size_t used_ = 0;
  char buffer_[16384];
};

// Writes `text` with the new value into `fd`, from where it stands, in the file's own encoding,
// and flushes it to disk; `size` gets the bytes written.
bool writeText(int fd, const ini::FileText& text, const char* section, const char* key,
               const char* value, off_t* size) {
  FdSink sink(fd);
  ini::EncodingSink encoded(text, sink);
  const bool ok = ini::writeWithValue(text.text(), section, key, value, encoded) &&
                  encoded.finish() && sink.flush();
  *size = sink.written();
  return ok;
}

// A name for a temporary file beside the settings file that no one can guess: 72 bits from the
// kernel's random source (or, without it, from the clock, the process and a counter).
void temporaryName(const char* file, char* name, size_t size) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  unsigned char random[12];
  // The device rather than getentropy(): the loader keeps a little for every version of the C
  // library a module asks for, which would add to a host that loads and unloads the module.
  const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  const bool drawn =
      source >= 0 && read(source, random, sizeof random) == static_cast<ssize_t>(sizeof random);
  if (source >= 0) close(source);
  if (!drawn) {
    static unsigned counter = 0;
    uint64_t mix = monotonicNanoseconds() ^ (static_cast<uint64_t>(getpid()) << 40) ^ ++counter;
    for (unsigned char& byte : random) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  char suffix[sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) suffix[i] = kDigits[random[i] & 63];
  suffix[sizeof random] = '\0';
  snprintf(name, size, ".%s.%s", file, suffix);
}

// Creates a new temporary file beside `file`: never an existing one, never through a link and
// never blocking. -1 when none can be created.
int createTemporary(int dirfd, const char* file, mode_t mode, char* name, size_t size) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryName(file, name, size);
    const int fd = openat(dirfd, name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Rewrites the file itself, as Windows does: its owner, group and mode stay as they are. Not
// atomic; the writers' locks keep other stores of this module out meanwhile.
bool rewriteInPlace(int dirfd, const char* file, const struct stat& read, const ini::FileText& text,
                    const char* section, const char* key, const char* value) {
  const int fd = openat(dirfd, file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  off_t size = 0;
  // Still the file that was read, not one put in its place since.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == read.st_dev &&
            info.st_ino == read.st_ino;
  ok = ok && writeText(fd, text, section, key, value, &size) && ftruncate(fd, size) == 0 &&
       fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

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
  if (strlen(file) + 15 > NAME_MAX) return false;
  // The copy of an existing file is readable by its owner only until it has the file's mode.
  const int fd = createTemporary(dirfd, file, existed ? 0600 : 0666, temp, sizeof temp);
  if (fd < 0) {
    // A directory this user may not write, beside a file it may: as Windows, write the file.
    return existed && (errno == EACCES || errno == EPERM) &&
           rewriteInPlace(dirfd, file, info, text, section, key, value);
  }

  off_t size = 0;
  bool ok = writeText(fd, text, section, key, value, &size);
  bool inPlace = false;
  if (ok && existed) {
    // Owner and group first: changing them clears the set-id bits that the mode then restores.
    if (fchown(fd, info.st_uid, info.st_gid) == 0) {
      ok = fchmod(fd, info.st_mode & 07777) == 0;
    } else {
      inPlace = true;
    }
  }
  ok = ok && (inPlace || fsync(fd) == 0);
  ok = close(fd) == 0 && ok;
  ok = ok && (inPlace || renameat(dirfd, temp, dirfd, file) == 0);
  if (!ok || inPlace) unlinkat(dirfd, temp, 0);
  if (inPlace) return ok && rewriteInPlace(dirfd, file, info, text, section, key, value);
  if (!ok) return false;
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
