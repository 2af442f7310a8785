// The OS layer on POSIX: the module, loaded as a library.
#include <dlfcn.h>
#include <sys/stat.h>

#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

Library::Library(const std::string& path) : path_(path) {
  // A name without a slash would make dlopen search the system's library path and load some
  // other file of that name; the user means the file here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Only a file: the loader would wait for ever on a FIFO put in the module's place.
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error_ = "cannot load module " + path + ": not a file";
    return;
  }
  // RTLD_LOCAL: the module's own symbols stay its own; it exports only the three names anyway.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = "cannot load module " + path + ": " + (why ? why : "unknown error");
  }
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Library::symbol(const char* name) {
  dlerror();
  void* found = dlsym(handle_, name);
  if (found == nullptr) {
    const char* why = dlerror();
    error_ = "module " + path_ + " has no " + name + (why ? std::string(": ") + why : "");
  }
  return found;
}

}  // namespace os
}  // namespace ptztools
