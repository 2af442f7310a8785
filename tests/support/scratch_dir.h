// A fresh directory for one test, removed with everything in it when the test ends. The module
// keeps its speed file relative to the current directory, so most tests also work inside it.
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <filesystem>
#include <string>

namespace testing_support {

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
  std::filesystem::path previous_;
};

}  // namespace testing_support

#endif
