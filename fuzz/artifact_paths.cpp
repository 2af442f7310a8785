/*
 * Rewrites the fuzzer's arguments so that relative artifact paths are anchored to the directory
 * current at the call, and a later change of directory cannot move them.
 */
#include "artifact_paths.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fuzz {
namespace {

bool hasFlag(const std::string& arg, const char* flag) {
  return arg.compare(0, strlen(flag), flag) == 0;
}

}  // namespace

void anchorArtifactPaths(int* argc, char*** argv) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return;
  const std::string base = std::string(cwd) + "/";

  // Kept for the life of the process, reachable from here: libFuzzer may hold on to what it is
  // given.
  static std::vector<std::string>* args = new std::vector<std::string>;
  static std::vector<char*>* pointers = new std::vector<char*>;
  bool hasPrefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (i == 0 || !hasFlag(arg, flag)) continue;
      if (strcmp(flag, "-artifact_prefix=") == 0) hasPrefix = true;
      const std::string value = arg.substr(strlen(flag));
      // From /work, -artifact_prefix=out/ becomes -artifact_prefix=/work/out/; empty and absolute
      // values pass through unchanged.
      if (!value.empty() && value[0] != '/') arg = flag + base + value;
    }
    args->push_back(arg);
  }
  if (!hasPrefix) args->push_back("-artifact_prefix=" + base);

  // Pointers are taken only once the list is complete, because a push_back that reallocates would
  // move the strings and leave earlier pointers dangling.
  for (std::string& arg : *args) pointers->push_back(&arg[0]);
  pointers->push_back(nullptr);
  *argc = static_cast<int>(args->size());
  *argv = pointers->data();
}

}  // namespace fuzz
