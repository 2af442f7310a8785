// The speed settings file: an INI file read and written the way the Windows private-profile calls
// do, so that one file serves the Windows and the POSIX module alike.
#ifndef PLATFORM_PROFILE_H
#define PLATFORM_PROFILE_H

#include <stdint.h>

namespace platform {

// Reads `key` of `section` in the file `dir`/`file` (relative to the current directory at the
// time of the call) as an integer, as GetPrivateProfileIntA does: `defaultValue` when the file,
// the section or the key is absent or the value is empty.
uint32_t profileReadInt(const char* dir, const char* file, const char* section, const char* key,
                        int32_t defaultValue);

// Writes `key`=`value` into `section`, creating the directory (one level), the file, the section
// and the key as needed and keeping everything else in the file. Returns false when the value
// could not be stored.
bool profileWriteString(const char* dir, const char* file, const char* section, const char* key,
                        const char* value);

// Every driver object holds the settings reader from right after its own read to its end. What
// the reader keeps of a large file on the heap, to answer the next object's read from, goes when
// the last holder lets go, and a read made while no object holds it keeps nothing on the heap; so
// nothing is left behind once a host has released every object (as it must before it unloads the
// module).
void profileCacheRetain();
void profileCacheRelease();

}  // namespace platform

#endif
