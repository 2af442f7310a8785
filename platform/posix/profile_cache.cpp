#include "platform/posix/profile_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/ini_encoding.h"

namespace platform {
namespace {

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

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

bool sameName(const char* a, const char* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The slot of `name`, or the empty slot where it would go. The first key of a name is the one
// kept, as the reader finds the first of duplicate keys.
IndexSlot* findSlot(const SectionIndex& index, const char* text, const char* name, size_t size) {
  for (size_t i = hashName(name, size) & index.mask;; i = (i + 1) & index.mask) {
    IndexSlot* slot = &index.slots[i];
    if (slot->nameStart == kNoKey ||
        (slot->nameSize == size && sameName(text + slot->nameStart, name, size))) {
      return slot;
    }
  }
}

void countKey(void* context, ini::Span, ini::Span) { ++*static_cast<size_t*>(context); }

struct Filling {
  const SectionIndex* index;
  const char* text;
};

void insertKey(void* context, ini::Span name, ini::Span value) {
  const Filling* f = static_cast<const Filling*>(context);
  IndexSlot* slot = findSlot(*f->index, f->text, name.data, name.size);
  if (slot->nameStart != kNoKey) return;  // a later duplicate
  slot->nameStart = static_cast<uint32_t>(name.data - f->text);
  slot->nameSize = static_cast<uint32_t>(name.size);
  slot->valueStart = static_cast<uint32_t>(value.data - f->text);
  slot->valueSize = static_cast<uint32_t>(value.size);
}

// ---- The kept copy ----
//
// Sized for some 80,000 cameras (a line such as "12345=20046\r\n" takes 13 bytes; a UTF-16 file
// takes twice that, and its UTF-8 copy follows it) and an index of up to 32,768 keys.
// Zero-initialised static storage takes no memory until it is first written, and goes with the
// module when it is unloaded.
constexpr size_t kTextCapacity = size_t{1} << 20;
constexpr size_t kSlotCount = size_t{1} << 16;
constexpr size_t kChunkSize = size_t{1} << 18;  // a 10,000-camera file in one read
constexpr size_t kSectionCapacity = 128;

char gText[kTextCapacity];
IndexSlot gSlots[kSlotCount];
char gChunk[kChunkSize];

// What gText and gSlots hold; guarded by `mutex`, like the three buffers. Plain data with a
// static initialiser: the module has no global objects with constructors or destructors.
struct CacheState {
  pthread_mutex_t mutex;
  size_t fileSize;
  bool fileKnown;  // gText starts with the whole file as the last read found it
  bool indexed;    // `index` (in gSlots) is the index of `section` in `text`
  // The file's text the rules read: its bytes after the mark in gText, or for a UTF-16 file the
  // UTF-8 copy that follows the file's bytes in gText.
  ini::Span text;
  SectionIndex index;
  char section[kSectionCapacity];
};

CacheState gCache = {PTHREAD_MUTEX_INITIALIZER, 0, false, false, {nullptr, 0}, {nullptr, 0}, {0}};

// A file too large for gText, on the heap for the length of one read.
class Overflow {
 public:
  ~Overflow() { free(data_); }
  bool append(const char* bytes, size_t size) {
    if (size_ + size > capacity_) {
      size_t capacity = capacity_ > 0 ? capacity_ : kTextCapacity;
      while (capacity < size_ + size) capacity *= 2;
      char* grown = static_cast<char*>(realloc(data_, capacity));
      if (grown == nullptr) return false;
      data_ = grown;
      capacity_ = capacity;
    }
    memcpy(data_ + size_, bytes, size);
    size_ += size;
    return true;
  }
  bool used() const { return data_ != nullptr; }
  ini::Span text() const { return ini::Span{data_, size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

uint32_t integerOf(bool found, ini::Span value, uint32_t defaultValue) {
  return found && value.size > 0 ? ini::parseInteger(value) : defaultValue;
}

// The answer from a file's text, without an index.
uint32_t readUnindexed(const ini::FileText& file, const char* section, const char* key,
                       uint32_t defaultValue) {
  ini::Span value;
  return integerOf(ini::findValue(file.text(), section, key, &value), value, defaultValue);
}

uint32_t readUncached(ini::Span bytes, const char* section, const char* key,
                      uint32_t defaultValue) {
  ini::FileText file;
  return file.decode(bytes) ? readUnindexed(file, section, key, defaultValue) : defaultValue;
}

// Reads all of `fd` (a regular file of `expectedSize` bytes when it was opened) into gText,
// noting whether the bytes are the ones it held, or into `overflow` once they do not fit. The
// caller holds the mutex. False on a read error.
bool readIntoCache(int fd, size_t expectedSize, Overflow* overflow) {
  CacheState& c = gCache;
  bool same = c.fileKnown;
  c.fileKnown = false;  // until the whole file is in
  size_t size = 0;
  for (;;) {
    const ssize_t n = read(fd, gChunk, sizeof gChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      c.indexed = false;
      return false;
    }
    if (n == 0) break;
    const size_t got = static_cast<size_t>(n);
    if (!overflow->used() && size + got <= kTextCapacity) {
      if (same && (size + got > c.fileSize || memcmp(gText + size, gChunk, got) != 0)) {
        same = false;
      }
      if (!same) memcpy(gText + size, gChunk, got);
    } else {
      same = false;
      if ((!overflow->used() && !overflow->append(gText, size)) || !overflow->append(gChunk, got)) {
        c.indexed = false;
        return false;
      }
    }
    size += got;
    // A short read of a regular file ends at its end: no need to ask again when it is the size
    // the file had.
    if (got < sizeof gChunk && size == expectedSize) break;
  }
  if (!same || size != c.fileSize) c.indexed = false;
  if (!overflow->used()) {
    c.fileSize = size;
    c.fileKnown = true;
  }
  return true;
}

// The answer from the file now in gText, through the index of its section, built when the
// file or the section is not the one indexed. The caller holds the mutex.
uint32_t readFromCache(const char* section, const char* key, uint32_t defaultValue) {
  CacheState& c = gCache;
  if (!c.indexed || strcmp(c.section, section) != 0) {
    c.indexed = false;
    ini::FileText file;
    if (!file.decode(ini::Span{gText, c.fileSize}, gText + c.fileSize,
                     kTextCapacity - c.fileSize)) {
      return defaultValue;
    }
    const size_t sectionSize = strlen(section) + 1;
    if (file.ownsText() || sectionSize > sizeof c.section ||
        !buildSectionIndex(file.text(), section, gSlots, kSlotCount, &c.index)) {
      return readUnindexed(file, section, key, defaultValue);
    }
    memcpy(c.section, section, sectionSize);
    c.text = file.text();
    c.indexed = true;
  }
  ini::Span value;
  return integerOf(findIndexedValue(c.index, c.text, key, &value), value, defaultValue);
}

}  // namespace

bool buildSectionIndex(ini::Span text, const char* section, IndexSlot* slots, size_t count,
                       SectionIndex* index) {
  if (text.size >= kNoKey) return false;
  size_t keys = 0;
  ini::forEachKey(text, section, countKey, &keys);
  size_t used = 16;
  while (used < keys * 2) used *= 2;
  if (used > count) return false;
  // Only the slots in use are written, so the storage past them is never touched.
  memset(slots, 0xFF, used * sizeof(IndexSlot));
  index->slots = slots;
  index->mask = used - 1;
  Filling filling{index, text.data};
  ini::forEachKey(text, section, insertKey, &filling);
  return true;
}

bool findIndexedValue(const SectionIndex& index, ini::Span text, const char* key,
                      ini::Span* value) {
  const IndexSlot* slot = findSlot(index, text.data, key, strlen(key));
  if (slot->nameStart == kNoKey) return false;
  *value = ini::Span{text.data + slot->valueStart, slot->valueSize};
  return true;
}

uint32_t cachedProfileReadInt(const char* path, const char* section, const char* key,
                              int32_t defaultValue) {
  const uint32_t fallback = static_cast<uint32_t>(defaultValue);
  // Not blocking: a FIFO at the path must not hang the host (it reads as no file).
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fallback;
  uint32_t result = fallback;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    pthread_mutex_lock(&gCache.mutex);
    Overflow overflow;
    if (readIntoCache(fd, static_cast<size_t>(info.st_size), &overflow)) {
      result = overflow.used() ? readUncached(overflow.text(), section, key, fallback)
                               : readFromCache(section, key, fallback);
    }
    pthread_mutex_unlock(&gCache.mutex);
  }
  close(fd);
  return result;
}

}  // namespace platform
