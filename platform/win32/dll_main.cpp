// The entry routine. It keeps the module handle at process attach and answers success to every
// notification, so the module never refuses to load on its own account. Unloading stops nothing
// and frees nothing: the host releases every driver object before it unloads the module.
#include <windows.h>

#include "platform/win32/module_handle.h"

namespace {
HINSTANCE gModule = nullptr;
}

namespace platform {
HINSTANCE moduleHandle() { return gModule; }
}  // namespace platform

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) gModule = module;
  return TRUE;
}
