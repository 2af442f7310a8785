#include <windows.h>

#include <vector>

#include "common/system_message_win32.h"
#include "ptzhost/module_loader.h"

namespace ptzhost {
namespace {

using ptztools::systemMessage;

template <typename Fn>
Fn resolve(HMODULE handle, const char* name, const std::string& path) {
  const FARPROC symbol = GetProcAddress(handle, name);
  if (symbol == nullptr)
    throw ModuleError("module " + path + " has no " + name + ": " + systemMessage(GetLastError()));
  // Through void(*)(), which converts to any function pointer type without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(symbol));
}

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

Module::Module(const std::string& path) : path_(path) {
  const std::string file = fullPath(path);
  if (file.empty())
    throw ModuleError("cannot load module " + path + ": " + systemMessage(GetLastError(), path));
  // LOAD_WITH_ALTERED_SEARCH_PATH: DLLs the module needs are looked for beside it first.
  handle_ = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr)
    throw ModuleError("cannot load module " + path + ": " + systemMessage(GetLastError(), path));
  const HMODULE module = static_cast<HMODULE>(handle_);
  try {
    getDrvInfo = resolve<GetDrvInfoFn>(module, "GetDrvInfo", path);
    getCommParamEx = resolve<GetCommParamExFn>(module, "GetCommParamEx", path);
    factory = resolve<FactroyCXDrvFn>(module, "FactroyCXDrv", path);
  } catch (...) {
    FreeLibrary(module);
    throw;
  }
}

Module::~Module() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

}  // namespace ptzhost
