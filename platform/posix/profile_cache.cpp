#include "platform/posix/profile_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/ini_encoding.h"
#include "platform/posix/ini_text.h"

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
// The static storage holds a file of some 80,000 cameras (a line such as "12345=20046\r\n" takes
// 13 bytes; a UTF-16 file takes twice that, and its UTF-8 copy follows it) and an index of up to
// 32,768 keys. Zero-initialised static storage takes no memory until it is first written, and goes
// with the module when it is unloaded. A larger file, or a section of more keys, moves the copy or
// the index to the heap; the heap storage is freed when the last driver object goes (a host
// releases every object before it unloads the module), and a read made while no object lives keeps
// none.
constexpr size_t kStaticTextCapacity = size_t{1} << 20;
constexpr size_t kStaticSlotCount = size_t{1} << 16;
constexpr size_t kSectionCapacity = 128;

char gStaticText[kStaticTextCapacity];
IndexSlot gStaticSlots[kStaticSlotCount];
char gChunk[kReadChunkSize];

// What the kept copy and the index hold; guarded by `mutex`, like the storage and gChunk. Plain
// data with a static initialiser: the module has no global objects with constructors or
// destructors.
struct CacheState {
  pthread_mutex_t mutex;
  char* textStore;  // gStaticText, or heap storage of textCapacity bytes
  size_t textCapacity;
  IndexSlot* slotStore;  // gStaticSlots, or heap storage of slotCapacity slots
  size_t slotCapacity;
  size_t users;  // driver objects alive (profileCacheRetain / profileCacheRelease)
  size_t fileSize;
  bool fileKnown;  // textStore starts with the whole file as the last read found it
  bool indexed;    // `index` (in slotStore) is the index of `section` in `text`
  // The file's text the rules read: its bytes after the mark in textStore, or for a UTF-16 file
  // the UTF-8 copy that follows the file's bytes there.
  ini::Span text;
  SectionIndex index;
  uint64_t parses;
  char section[kSectionCapacity];
};

CacheState gCache = {PTHREAD_MUTEX_INITIALIZER,
                     gStaticText,
                     kStaticTextCapacity,
                     gStaticSlots,
                     kStaticSlotCount,
                     0,
                     0,
                     false,
                     false,
                     {nullptr, 0},
                     {nullptr, 0},
                     0,
                     {0}};

// Makes room for `size` bytes in the kept copy, keeping its first `keep` bytes. The caller holds
// the mutex; what the index pointed into may have moved, so it is dropped.
bool reserveText(size_t size, size_t keep) {
  CacheState& c = gCache;
  c.indexed = false;
  if (size <= c.textCapacity) return true;
  size_t capacity = c.textCapacity + c.textCapacity / 2;  // room for a file that keeps growing
  if (capacity < size) capacity = size;
  char* grown;
  if (c.textStore == gStaticText) {
    grown = static_cast<char*>(malloc(capacity));
    if (grown != nullptr) memcpy(grown, gStaticText, keep);
  } else {
    grown = static_cast<char*>(realloc(c.textStore, capacity));
  }
  if (grown == nullptr) return false;
  c.textStore = grown;
  c.textCapacity = capacity;
  return true;
}

// Makes room for an index of `count` slots.
bool reserveSlots(size_t count) {
  CacheState& c = gCache;
  if (count <= c.slotCapacity) return true;
  IndexSlot* slots = static_cast<IndexSlot*>(malloc(count * sizeof(IndexSlot)));
  if (slots == nullptr) return false;
  if (c.slotStore != gStaticSlots) free(c.slotStore);
  c.slotStore = slots;
  c.slotCapacity = count;
  return true;
}

// Gives the heap storage back; the next read starts afresh in the static storage.
void releaseHeapStorage() {
  CacheState& c = gCache;
  if (c.textStore != gStaticText) {
    free(c.textStore);
    c.textStore = gStaticText;
    c.textCapacity = kStaticTextCapacity;
    c.fileKnown = false;
    c.indexed = false;
  }
  if (c.slotStore != gStaticSlots) {
    free(c.slotStore);
    c.slotStore = gStaticSlots;
    c.slotCapacity = kStaticSlotCount;
    c.indexed = false;
  }
}

uint32_t integerOf(bool found, ini::Span value, uint32_t defaultValue) {
  return found && value.size > 0 ? ini::parseInteger(value) : defaultValue;
}

// The answer from a file's text, without an index.
uint32_t readUnindexed(const ini::FileText& file, const char* section, const char* key,
                       uint32_t defaultValue) {
  ++gCache.parses;
  ini::Span value;
  return integerOf(ini::findValue(file.text(), section, key, &value), value, defaultValue);
}

// The slots an index of `keys` keys takes: a power of two, at most half of them in use.
size_t slotsFor(size_t keys) {
  size_t used = 16;
  while (used < keys * 2) used *= 2;
  return used;
}

void fillIndex(ini::Span text, const char* section, IndexSlot* slots, size_t used,
               SectionIndex* index) {
  // Only the slots in use are written, so the storage past them is never touched.
  memset(slots, 0xFF, used * sizeof(IndexSlot));
  index->slots = slots;
  index->mask = used - 1;
  Filling filling{index, text.data};
  ini::forEachKey(text, section, insertKey, &filling);
}

// Reads all of `fd` (a regular file of `expectedSize` bytes when it was opened) into the kept
// copy, noting whether the bytes are the ones it held. The caller holds the mutex. False on a read
// error, a file beyond the size bound or no memory for it.
bool readIntoCache(int fd, size_t expectedSize) {
  CacheState& c = gCache;
  bool same = c.fileKnown;
  c.fileKnown = false;  // until the whole file is in
  if (expectedSize > kMaxSettingsFileSize ||
      (expectedSize > c.textCapacity && !reserveText(expectedSize, 0))) {
    c.indexed = false;
    return false;
  }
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
    // A file that grows beyond the bound while it is read is no more readable than one that
    // starts out so.
    if (size + got > kMaxSettingsFileSize ||
        (size + got > c.textCapacity && !reserveText(size + got, size))) {
      c.indexed = false;
      return false;
    }
    if (same && (size + got > c.fileSize || memcmp(c.textStore + size, gChunk, got) != 0)) {
      same = false;
    }
    if (!same) memcpy(c.textStore + size, gChunk, got);
    size += got;
    // A short read of a regular file ends at its end: no need to ask again when it is the size
    // the file had.
    if (got < sizeof gChunk && size == expectedSize) break;
  }
  if (!same || size != c.fileSize) c.indexed = false;
  c.fileSize = size;
  c.fileKnown = true;
  return true;
}

// The answer from the file now in the kept copy, through the index of its section, built when
// the file or the section is not the one indexed. The caller holds the mutex.
uint32_t readFromCache(const char* section, const char* key, uint32_t defaultValue) {
  CacheState& c = gCache;
  if (!c.indexed || strcmp(c.section, section) != 0) {
    c.indexed = false;
    // A UTF-16 file's UTF-8 copy goes right after its bytes: at most three bytes a unit.
    size_t mark;
    const ini::Encoding encoding = ini::detectEncoding(ini::Span{c.textStore, c.fileSize}, &mark);
    if (encoding == ini::Encoding::Utf16Le || encoding == ini::Encoding::Utf16Be) {
      reserveText(c.fileSize + (c.fileSize - mark) / 2 * 3, c.fileSize);
    }
    ini::FileText file;
    if (!file.decode(ini::Span{c.textStore, c.fileSize}, c.textStore + c.fileSize,
                     c.textCapacity - c.fileSize)) {
      return defaultValue;
    }
    const size_t sectionSize = strlen(section) + 1;
    if (file.ownsText() || sectionSize > sizeof c.section || file.text().size >= kNoKey) {
      return readUnindexed(file, section, key, defaultValue);
    }
    size_t keys = 0;
    ini::forEachKey(file.text(), section, countKey, &keys);
    const size_t used = slotsFor(keys);
    if (!reserveSlots(used)) return readUnindexed(file, section, key, defaultValue);
    ++c.parses;
    fillIndex(file.text(), section, c.slotStore, used, &c.index);
    memcpy(c.section, section, sectionSize);
    c.text = file.text();
    c.indexed = true;
  }
  ini::Span value;
  return integerOf(findIndexedValue(c.index, c.text, key, &value), value, defaultValue);
}

// ---- One pass, nothing kept ----
//
// An index pays for itself only when later reads use it, and the reads that come later are the
// creations of objects while others live: with none alive (a set-up tool reading each camera's
// speed, a host probing its cameras one at a time), the last object took the index with it and
// the next creation would build it all again. A read made while no object lives therefore looks
// its key up in one pass over the file, chunk by chunk through gChunk, and stops at the key: it
// costs about one read of the file at any size and leaves nothing behind.

// Sets `result` from the file `fd` (a regular file of `expectedSize` bytes when it was opened)
// in one pass. False when the file must be read whole first (a UTF-16 file, whose text is its
// UTF-8 copy, or a line longer than a chunk); the file's offset is then anywhere. The caller
// holds the mutex.
bool readInOnePass(int fd, size_t expectedSize, const char* section, const char* key,
                   uint32_t defaultValue, uint32_t* result) {
  *result = defaultValue;
  if (expectedSize > kMaxSettingsFileSize) return true;
  ++gCache.parses;
  ini::KeySearch search(section, key);
  size_t held = 0;  // bytes of gChunk still to search: a line cut by the last read's end
  size_t total = 0;
  bool encodingKnown = false;
  for (;;) {
    const size_t wanted = sizeof gChunk - held;
    const ssize_t n = read(fd, gChunk + held, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    const size_t got = static_cast<size_t>(n);
    total += got;
    // A file that grows beyond the bound while it is read is no more readable than one that
    // starts out so.
    if (total > kMaxSettingsFileSize) return true;
    size_t used = held + got;
    // A short read of a regular file ends at its end: no need to ask again when it is the size
    // the file had.
    const bool atEnd = got == 0 || (got < wanted && total == expectedSize);
    if (!encodingKnown) {
      if (used < 3 && !atEnd) {
        held = used;
        continue;
      }
      size_t mark;
      const ini::Encoding encoding = ini::detectEncoding(ini::Span{gChunk, used}, &mark);
      if (encoding == ini::Encoding::Utf16Le || encoding == ini::Encoding::Utf16Be) return false;
      if (mark > 0) {
        memmove(gChunk, gChunk + mark, used - mark);
        used -= mark;
      }
      encodingKnown = true;
    }
    if (atEnd) {
      search.feed(ini::Span{gChunk, used});
      break;
    }
    // The search takes whole lines; the line cut by the chunk's end waits for the next read.
    size_t end = used;
    while (end > 0 && gChunk[end - 1] != '\r' && gChunk[end - 1] != '\n') --end;
    if (end == 0 && used == sizeof gChunk) return false;
    if (end > 0 && search.feed(ini::Span{gChunk, end})) break;
    held = used - end;
    memmove(gChunk, gChunk + end, held);
  }
  *result = integerOf(search.found(), search.value(), defaultValue);
  return true;
}

}  // namespace

bool buildSectionIndex(ini::Span text, const char* section, IndexSlot* slots, size_t count,
                       SectionIndex* index) {
  if (text.size >= kNoKey) return false;
  size_t keys = 0;
  ini::forEachKey(text, section, countKey, &keys);
  const size_t used = slotsFor(keys);
  if (used > count) return false;
  fillIndex(text, section, slots, used, index);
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
    const size_t size = static_cast<size_t>(info.st_size);
    pthread_mutex_lock(&gCache.mutex);
    const bool answered =
        gCache.users == 0 && readInOnePass(fd, size, section, key, fallback, &result);
    if (!answered && (gCache.users > 0 || lseek(fd, 0, SEEK_SET) == 0) && readIntoCache(fd, size)) {
      result = readFromCache(section, key, fallback);
    }
    if (gCache.users == 0) releaseHeapStorage();
    pthread_mutex_unlock(&gCache.mutex);
  }
  close(fd);
  return result;
}

void profileCacheRetain() {
  pthread_mutex_lock(&gCache.mutex);
  ++gCache.users;
  pthread_mutex_unlock(&gCache.mutex);
}

void profileCacheRelease() {
  pthread_mutex_lock(&gCache.mutex);
  if (gCache.users > 0 && --gCache.users == 0) releaseHeapStorage();
  pthread_mutex_unlock(&gCache.mutex);
}

uint64_t profileCacheParseCount() {
  pthread_mutex_lock(&gCache.mutex);
  const uint64_t parses = gCache.parses;
  pthread_mutex_unlock(&gCache.mutex);
  return parses;
}

}  // namespace platform
