// What the OS layer's files on POSIX share.
#ifndef TOOLS_CORE_POSIX_OS_POSIX_H
#define TOOLS_CORE_POSIX_OS_POSIX_H

#include <errno.h>
#include <string.h>

#include <string>

namespace ptztools {
namespace os {

// What the last failed call said, in the system's words.
inline std::string reason() { return strerror(errno); }

}  // namespace os
}  // namespace ptztools

#endif
