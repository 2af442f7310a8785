// Loads the driver module by path and resolves its three exports by name, as any host does.
#ifndef TOOLS_PTZHOST_MODULE_LOADER_H
#define TOOLS_PTZHOST_MODULE_LOADER_H

#include <stdexcept>
#include <string>

#include "PelcoD_Brastok.h"

namespace ptzhost {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Module {
 public:
  // Loads the module file at `path`; a path without a directory is a file in the current
  // directory, never one found on the system's library path. Throws ModuleError naming the path
  // and what the loader said.
  explicit Module(const std::string& path);
  // Unloads the module. Every driver object must have been released before.
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& path() const { return path_; }
  GetDrvInfoFn getDrvInfo = nullptr;
  GetCommParamExFn getCommParamEx = nullptr;
  FactroyCXDrvFn factory = nullptr;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace ptzhost

#endif
