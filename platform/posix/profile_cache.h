// The speed settings file, parsed once and kept while it stays the same file.
//
// A host that starts with thousands of cameras creates thousands of objects, and each reads its
// speed from the one shared file; parsing the whole file for every read grows with the square of
// the number of cameras. The cache keeps the last file read together with an index of the
// requested section, and answers from it while the file at the path is still that file: same
// device, inode, size, modification and change time. Writers (ours, in this process or another)
// replace the file by rename, so the next read sees a new inode and parses the new file; the
// cache keeps the file it parsed open, so that its inode number cannot be handed to a new file
// while the cache still answers for it.
#ifndef PLATFORM_POSIX_PROFILE_CACHE_H
#define PLATFORM_POSIX_PROFILE_CACHE_H

#include <stdint.h>

#include "platform/posix/ini_text.h"

namespace platform {

// The keys of one section of a file's text, each with its value as ini::findValue finds it. The
// index points into the text, which must outlive it.
struct SectionIndex;

// Null when the memory for the index cannot be had.
SectionIndex* buildSectionIndex(ini::Span text, const char* section);
// As ini::findValue(text, section, key, value) on the text and section the index was built from.
bool findIndexedValue(const SectionIndex* index, const char* key, ini::Span* value);
void freeSectionIndex(SectionIndex* index);

// Reads `key` of `section` in the file at `path` (relative to the current directory) as
// GetPrivateProfileIntA does, from the cache when the file has not changed since it was parsed.
// False when the cache cannot answer (the path is not a regular file, or memory ran out); the
// caller then reads the file itself.
bool cachedProfileReadInt(const char* path, const char* section, const char* key,
                          int32_t defaultValue, uint32_t* result);

}  // namespace platform

#endif
