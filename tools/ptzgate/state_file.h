// The gateway's own small files in its state dir (the current directory), one file per OS
// (state_file_posix.cpp, state_file_win32.cpp). The state dir may be a service's folder that
// others can write, so a file is read only when it is a regular file reached without a link,
// and written as a new temporary file beside it (created new under a name no one can guess,
// never through a link, never blocking on a FIFO planted there), flushed to disk, given the old
// file's owner and mode, and renamed over it: a crash leaves the old file or the new one, whole.
#ifndef TOOLS_PTZGATE_STATE_FILE_H
#define TOOLS_PTZGATE_STATE_FILE_H

#include <cstddef>
#include <string>

namespace ptzgate {

struct StateFileRead {
  bool found = false;  // false with no error: there is no such file yet
  std::string text;
  std::string error;  // "not a regular file", "larger than N bytes", "cannot open: ..."
};

// Reads `name` (a plain file name in the current directory) whole, at most `maxBytes`.
StateFileRead readStateFile(const std::string& name, std::size_t maxBytes);

// Puts `text` in `name`'s place; an empty string, or why it could not.
std::string replaceStateFile(const std::string& name, const std::string& text);

}  // namespace ptzgate

#endif
