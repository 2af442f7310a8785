// A private scratch directory for one fuzzing process.
//
// It lives on a memory file system where there is one (/dev/shm): a settings write flushes the
// file and its directory to disk, which on a real disk costs more than everything else an input
// does. It goes away when the process ends in any way. libFuzzer ends a run that crashes, times
// out or is interrupted with _Exit, past every exit handler, so the removal is left to a small
// watcher process that waits for the fuzzing process to end and then removes the directory.
#ifndef FUZZ_SCRATCH_DIR_H
#define FUZZ_SCRATCH_DIR_H

namespace fuzz {

struct ScratchDir {
  const char* path;  // absolute
  int fd;            // open on the directory, for *at() calls and fchdir
};

// Creates the directory "pelcod-<harness>-XXXXXX" and its watcher. Call it from
// LLVMFuzzerInitialize, while the process has a single thread. Aborts when it cannot.
ScratchDir makeScratchDir(const char* harness);

// Removes everything inside the directory open at `dirfd`, the directory itself stays.
void removeContents(int dirfd);

}  // namespace fuzz

#endif
