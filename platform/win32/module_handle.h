// The module's one piece of process-wide state: its own handle, kept by the entry routine so that
// the description can be loaded from the module's resources rather than the host's.
#ifndef PLATFORM_WIN32_MODULE_HANDLE_H
#define PLATFORM_WIN32_MODULE_HANDLE_H

#include <windows.h>

namespace platform {

HINSTANCE moduleHandle();

}  // namespace platform

#endif
