// Reading the speed settings file, with the last file read and an index of its section kept.
//
// A host that starts with thousands of cameras creates thousands of objects, and each reads its
// speed from the one shared file; parsing the whole file for every read grows with the square of
// the number of cameras. So the reader keeps a copy of the bytes it read last and an index of the
// requested section, and uses the index again while the file's bytes are the same. Every read
// reads the whole file and compares: nothing the file system says about a file (inode, size,
// times) proves its bytes unchanged, since a write through a shared mapping can change them and
// leave all of that as it was.
//
// The copy and the index live in the module's own static storage up to some 80,000 cameras, and on
// the heap beyond, for as long as driver objects live (profile.h); the file is closed before each
// read returns: a host that loads and unloads the module keeps no memory and no descriptor of it,
// and nothing holds the settings file's file system busy. A read made while no object lives would
// build an index for no later read: it looks its key up in one pass over the file instead,
// stopping at the key, and keeps nothing.
//
// A file larger than kMaxSettingsFileSize reads as no file, and is not written: what a read costs
// stays bounded whatever size the file claims (a sparse file can claim gigabytes on a few blocks).
#ifndef PLATFORM_POSIX_PROFILE_CACHE_H
#define PLATFORM_POSIX_PROFILE_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/posix/ini_text.h"

namespace platform {

// Some 2,000,000 cameras of seven-digit identifiers, or 1,000,000 of twenty digits saved as
// UTF-16.
constexpr size_t kMaxSettingsFileSize = size_t{64} << 20;

// A read takes the file in chunks of this size (a 10,000-camera file in one); a read made in one
// pass looks at whole lines of a chunk, and a line longer than a chunk sends it the whole-file way.
constexpr size_t kReadChunkSize = size_t{1} << 18;

// One key of a section index: where its name and its value (as ini::findValue gives it) stand in
// the text the index was built from.
struct IndexSlot {
  uint32_t nameStart;  // kNoKey: an empty slot
  uint32_t nameSize;
  uint32_t valueStart;
  uint32_t valueSize;
};

// The keys of one section of a text, in open addressing over `mask + 1` slots.
struct SectionIndex {
  IndexSlot* slots;
  size_t mask;
};

// Builds the index of `section` in `text` in the storage `slots` (`count` of them, a power of
// two). False when the section has more keys than half the slots or the text is too long for
// the slots' positions; the storage is then of no use.
bool buildSectionIndex(ini::Span text, const char* section, IndexSlot* slots, size_t count,
                       SectionIndex* index);
// As ini::findValue(text, section, key, value) on the text and section the index was built from.
bool findIndexedValue(const SectionIndex& index, ini::Span text, const char* key, ini::Span* value);

// Reads `key` of `section` in the file at `path` (relative to the current directory) as
// GetPrivateProfileIntA does: `defaultValue` when the file, the section or the key is absent, or
// the value is empty.
uint32_t cachedProfileReadInt(const char* path, const char* section, const char* key,
                              int32_t defaultValue);

// How many times a read has parsed the file's text (to build an index or to search it without
// one): a file that does not change is parsed once, however many cameras read it.
uint64_t profileCacheParseCount();

}  // namespace platform

#endif
