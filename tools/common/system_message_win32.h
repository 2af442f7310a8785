// The system's own words for a Win32 error code, for the tools' one-line error messages.
#ifndef TOOLS_COMMON_SYSTEM_MESSAGE_WIN32_H
#define TOOLS_COMMON_SYSTEM_MESSAGE_WIN32_H

#include <string>

namespace ptztools {

// FormatMessageA's text for `code` on one line, in the console's code page, with the code
// itself: "File not found (error 2)". A message that names its subject with %1 ("%1 is not a
// valid Win32 application") gets `subject` there.
std::string systemMessage(unsigned long code, const std::string& subject = "");

}  // namespace ptztools

#endif
