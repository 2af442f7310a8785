#include "scratch_dir.h"

#include <stdlib.h>

#include <system_error>

namespace testing_support {

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/pelcod-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ScratchWorkingDir::ScratchWorkingDir() {
  std::error_code ignored;
  previous_ = std::filesystem::current_path(ignored);
  if (!path().empty()) std::filesystem::current_path(path(), ignored);
}

ScratchWorkingDir::~ScratchWorkingDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace testing_support
