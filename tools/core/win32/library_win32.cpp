// The OS layer on Windows: the module, loaded as a library.
#include <windows.h>

#include <vector>

#include "core/os.h"
#include "core/win32/os_win32.h"

namespace ptztools {
namespace os {

namespace {

// The full path of `path` taken from the current directory. LoadLibrary searches the system's
// directories and PATH for a bare name, and would load some other file of that name.
std::string fullPath(const std::string& path) {
  const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return "";
  std::vector<char> full(length + 1);
  const DWORD written = GetFullPathNameA(path.c_str(), length + 1, full.data(), nullptr);
  if (written == 0 || written > length) return "";
  return std::string(full.data(), written);
}

}  // namespace

Library::Library(const std::string& path) : path_(path) {
  const std::string file = fullPath(path);
  if (file.empty()) {
    error_ = "cannot load module " + path + ": " + systemMessage(GetLastError(), path);
    return;
  }
  // LOAD_WITH_ALTERED_SEARCH_PATH: DLLs the module needs are looked for beside it first.
  handle_ = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr)
    error_ = "cannot load module " + path + ": " + systemMessage(GetLastError(), path);
}

Library::~Library() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::symbol(const char* name) {
  const FARPROC found = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (found == nullptr) {
    error_ = "module " + path_ + " has no " + name + ": " + systemMessage(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(found));
}

}  // namespace os
}  // namespace ptztools
