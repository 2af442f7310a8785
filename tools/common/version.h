// The first lines of each tool's --version: the program, the project's version and what the
// project is.
#ifndef TOOLS_COMMON_VERSION_H
#define TOOLS_COMMON_VERSION_H

namespace ptztools {

void printVersion(const char* program);

}  // namespace ptztools

#endif
