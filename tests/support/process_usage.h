// What a process holds that a module could leak: open descriptors and heap memory in use.
#ifndef TESTS_PROCESS_USAGE_H
#define TESTS_PROCESS_USAGE_H

#include <dirent.h>
#include <malloc.h>
#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELCOD_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELCOD_SANITIZER_HEAP 1
#endif
#endif
#ifdef PELCOD_SANITIZER_HEAP
// From the sanitizer runtime (its header does not come with every compiler's installation).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace testing_support {

// The entries of /proc/self/fd, less the one that reading it takes; -1 when it cannot be read.
inline long openDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

// Bytes of heap the program has allocated and not freed (the sanitizers keep their own heap).
inline size_t heapInUse() {
#ifdef PELCOD_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace testing_support

#endif
