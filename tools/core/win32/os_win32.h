// What the OS layer's files on Windows share.
#ifndef TOOLS_CORE_WIN32_OS_WIN32_H
#define TOOLS_CORE_WIN32_OS_WIN32_H

#include <windows.h>

#include <string>

namespace ptztools {
namespace os {

// The system's own words for `code` on one line, in the console's code page, with the code
// itself: "File not found (error 2)". A message that names its subject with %1 gets `subject`
// there. (process_win32.cpp)
std::string systemMessage(DWORD code, const std::string& subject = "");

}  // namespace os
}  // namespace ptztools

#endif
