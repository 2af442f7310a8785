// Fresh directories for tests, benchmarks and fuzzers, removed with everything in it. The module
// keeps its speed file relative to the current directory, so most tests also work inside one.
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <string>

namespace testing_support {

// A directory for one test, removed when the object goes.
class ScratchDir {
 public:
  // Under $TMPDIR (or /tmp); path() is empty when the directory could not be made.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A scratch directory that is the current directory for its lifetime.
class ScratchWorkingDir : public ScratchDir {
 public:
  ScratchWorkingDir();
  ~ScratchWorkingDir();

 private:
  std::string previous_;
};

// A directory for the whole life of a fuzzing process.
//
// It lives on a memory file system where there is one (/dev/shm): a settings write flushes the
// file and its directory to disk, which on a real disk costs more than everything else an input
// does. It goes away when the process ends in any way. libFuzzer ends a run that crashes, times
// out or is interrupted with _Exit, past every exit handler, so the removal is left to a small
// watcher process that waits for the fuzzing process to end and then removes the directory.
struct ProcessScratchDir {
  const char* path;  // absolute
  int fd;            // open on the directory, for *at() calls and fchdir
};

// Creates the directory "pelcod-<name>-XXXXXX" and its watcher. Call it while the process has a
// single thread (from LLVMFuzzerInitialize). Aborts, saying why, when it cannot.
ProcessScratchDir makeProcessScratchDir(const char* name);

// Removes everything inside the directory open at `dirfd` (links removed, never followed); the
// directory itself stays.
void removeContents(int dirfd);

}  // namespace testing_support

#endif
