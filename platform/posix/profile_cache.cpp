#include "platform/posix/profile_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

// Open addressing over a power-of-two table; the first key of a name is the one kept, as the
// reader finds the first of duplicate keys.
struct SectionIndex {
  struct Slot {
    const char* name;  // null: empty slot
    size_t nameSize;
    ini::Span value;
  };
  Slot* slots;
  size_t mask;
};

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the lowercased name: names match case-insensitively.
size_t hashName(const char* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(lower(data[i]));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h ^ (h >> 32));
}

bool sameName(const char* a, size_t aSize, const char* b, size_t bSize) {
  if (aSize != bSize) return false;
  for (size_t i = 0; i < aSize; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

SectionIndex::Slot* findSlot(const SectionIndex* index, const char* name, size_t size) {
  for (size_t i = hashName(name, size) & index->mask;; i = (i + 1) & index->mask) {
    SectionIndex::Slot* slot = &index->slots[i];
    if (slot->name == nullptr || sameName(slot->name, slot->nameSize, name, size)) return slot;
  }
}

void countKey(void* context, ini::Span, ini::Span) { ++*static_cast<size_t*>(context); }

void insertKey(void* context, ini::Span name, ini::Span value) {
  SectionIndex::Slot* slot = findSlot(static_cast<SectionIndex*>(context), name.data, name.size);
  if (slot->name != nullptr) return;  // a later duplicate
  slot->name = name.data;
  slot->nameSize = name.size;
  slot->value = value;
}

// The file the cache answers for, as it was when it was read. Plain data with a static
// initialiser: the module has no global objects with constructors or destructors.
struct CachedFile {
  pthread_mutex_t mutex;
  int fd;  // keeps the inode (and so its number) while the entry lives; -1 when empty
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  struct timespec changed;
  char* text;
  size_t textSize;
  char* section;
  SectionIndex* index;
  // The file was changed so shortly before it was read that a later change within the
  // file system's timestamp granularity could leave every key above as it is; until it is older,
  // each answer checks the bytes themselves.
  bool recent;
};

CachedFile gCache = {
    PTHREAD_MUTEX_INITIALIZER, -1, 0, 0, 0, {0, 0}, {0, 0}, nullptr, 0, nullptr, nullptr, false};

// Coarser than any timestamp a local file system keeps (ext4 and tmpfs advance theirs once per
// clock tick, some others once per second or two).
constexpr time_t kTimestampSlackSeconds = 3;

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool matches(const CachedFile& c, const struct stat& info) {
  return c.fd >= 0 && c.device == info.st_dev && c.inode == info.st_ino && c.size == info.st_size &&
         sameTime(c.modified, info.st_mtim) && sameTime(c.changed, info.st_ctim);
}

// Whether a file last changed at `modified`/`changed` could still change unseen, judged at `now`.
bool changedRecently(const struct timespec& modified, const struct timespec& changed,
                     const struct timespec& now) {
  const time_t latest = modified.tv_sec > changed.tv_sec ? modified.tv_sec : changed.tv_sec;
  return now.tv_sec - latest <= kTimestampSlackSeconds;
}

struct timespec wallClock() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) now = timespec{0, 0};  // counts as recent
  return now;
}

// Reads `size` bytes at the start of `fd`; false when fewer are there.
bool readExactly(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// For a recently changed file: whether its bytes are still the ones parsed.
bool stillTheSame(const CachedFile& c) {
  char* now = static_cast<char*>(malloc(c.textSize > 0 ? c.textSize : 1));
  if (now == nullptr) return false;
  char extra;
  const bool same = readExactly(c.fd, now, c.textSize) && memcmp(now, c.text, c.textSize) == 0 &&
                    pread(c.fd, &extra, 1, static_cast<off_t>(c.textSize)) == 0;
  free(now);
  return same;
}

void clear(CachedFile& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  freeSectionIndex(c.index);
  free(c.text);
  free(c.section);
  c.index = nullptr;
  c.text = nullptr;
  c.section = nullptr;
  c.textSize = 0;
}

// Reads the whole regular file at `path` into `c`, keyed by what fstat says of the file read.
bool load(CachedFile& c, const char* path, const char* section) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  char* text = static_cast<char*>(malloc(size > 0 ? size : 1));
  const size_t sectionSize = strlen(section) + 1;
  char* sectionCopy = static_cast<char*>(malloc(sectionSize));
  // A short read means the file changed under us, or is unreadable: the uncached read decides.
  const bool ok = text != nullptr && sectionCopy != nullptr && readExactly(fd, text, size);
  SectionIndex* index = ok ? buildSectionIndex(ini::Span{text, size}, section) : nullptr;
  if (index == nullptr) {
    free(text);
    free(sectionCopy);
    close(fd);
    return false;
  }
  memcpy(sectionCopy, section, sectionSize);
  c.fd = fd;
  c.device = info.st_dev;
  c.inode = info.st_ino;
  c.size = info.st_size;
  c.modified = info.st_mtim;
  c.changed = info.st_ctim;
  c.text = text;
  c.textSize = size;
  c.section = sectionCopy;
  c.index = index;
  c.recent = changedRecently(info.st_mtim, info.st_ctim, wallClock());
  return true;
}

}  // namespace

SectionIndex* buildSectionIndex(ini::Span text, const char* section) {
  size_t keys = 0;
  ini::forEachKey(text, section, countKey, &keys);
  size_t capacity = 16;
  while (capacity < keys * 2) capacity *= 2;
  SectionIndex* index = static_cast<SectionIndex*>(malloc(sizeof(SectionIndex)));
  SectionIndex::Slot* slots =
      static_cast<SectionIndex::Slot*>(calloc(capacity, sizeof(SectionIndex::Slot)));
  if (index == nullptr || slots == nullptr) {
    free(index);
    free(slots);
    return nullptr;
  }
  index->slots = slots;
  index->mask = capacity - 1;
  ini::forEachKey(text, section, insertKey, index);
  return index;
}

bool findIndexedValue(const SectionIndex* index, const char* key, ini::Span* value) {
  const SectionIndex::Slot* slot = findSlot(index, key, strlen(key));
  if (slot->name == nullptr) return false;
  *value = slot->value;
  return true;
}

void freeSectionIndex(SectionIndex* index) {
  if (index == nullptr) return;
  free(index->slots);
  free(index);
}

bool cachedProfileReadInt(const char* path, const char* section, const char* key,
                          int32_t defaultValue, uint32_t* result) {
  struct stat info;
  if (stat(path, &info) != 0) {
    // No file (or no way to it): every reader gives the default. A file kept open for a path
    // that no longer leads to it would only hold its disk space.
    pthread_mutex_lock(&gCache.mutex);
    clear(gCache);
    pthread_mutex_unlock(&gCache.mutex);
    *result = static_cast<uint32_t>(defaultValue);
    return true;
  }
  if (!S_ISREG(info.st_mode)) return false;

  pthread_mutex_lock(&gCache.mutex);
  bool usable = matches(gCache, info) && strcmp(gCache.section, section) == 0;
  if (usable && gCache.recent) {
    // Old enough by now: parse afresh once, and the result is trusted from then on.
    usable =
        !changedRecently(info.st_mtim, info.st_ctim, wallClock()) ? false : stillTheSame(gCache);
  }
  if (!usable) {
    clear(gCache);
    // What is parsed is the file opened now; if it was replaced since the stat above, the entry
    // is keyed by the newer file and the next read checks against that.
    if (!load(gCache, path, section)) {
      pthread_mutex_unlock(&gCache.mutex);
      return false;
    }
  }
  ini::Span value;
  const bool found = findIndexedValue(gCache.index, key, &value) && value.size > 0;
  *result = found ? ini::parseInteger(value) : static_cast<uint32_t>(defaultValue);
  pthread_mutex_unlock(&gCache.mutex);
  return true;
}

}  // namespace platform
