#include "ptzhost/module_loader.h"

#include <dlfcn.h>

namespace ptzhost {
namespace {

template <typename Fn>
Fn resolve(void* handle, const char* name, const std::string& path) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* reason = dlerror();
    throw ModuleError("module " + path + " has no " + name +
                      (reason ? std::string(": ") + reason : ""));
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

Module::Module(const std::string& path) : path_(path) {
  // A name without a slash would make dlopen search the system's library path and load some
  // other file of that name; the user means the file here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_LOCAL: the module's own symbols stay its own; it exports only the three names anyway.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw ModuleError("cannot load module " + path + ": " + (reason ? reason : "unknown error"));
  }
  try {
    getDrvInfo = resolve<GetDrvInfoFn>(handle_, "GetDrvInfo", path);
    getCommParamEx = resolve<GetCommParamExFn>(handle_, "GetCommParamEx", path);
    factory = resolve<FactroyCXDrvFn>(handle_, "FactroyCXDrv", path);
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace ptzhost
