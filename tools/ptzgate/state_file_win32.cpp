/*
 * Does the same reading and replacing through the Win32 API. A read opens the file itself rather
 * than a link's target, checks its kind and size on the handle, then takes it in one call. A
 * replacement is written to a new temporary file, flushed, closed and moved over the old name, and
 * the temporary file is deleted when a step fails after its creation.
 */
#include <windows.h>

#include "core/os.h"
#include "ptzgate/crypto.h"
#include "ptzgate/state_file.h"

namespace ptzgate {
namespace {

std::string why(const std::string& what) { return what + ": " + ptztools::os::lastError(); }

// A file reached through a reparse point (a link, a junction) is not the state dir's own.
bool isReparsePoint(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  // A failed query counts as a reparse point, so a file that cannot be examined is refused.
  return GetFileInformationByHandle(file, &info) == 0 ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

StateFileRead readStateFile(const std::string& name, std::size_t maxBytes) {
  StateFileRead read;
  // Sharing for reading only keeps others from opening the file to write while it is read, so the
  // size taken below holds. The reparse flag opens a link itself, which lets isReparsePoint see
  // it.
  const HANDLE file =
      CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file is no error: found stays false and error empty.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      read.error = why("cannot open");
    return read;
  }
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || isReparsePoint(file)) {
    read.error = "not a regular file";
  } else if (!GetFileSizeEx(file, &size)) {
    read.error = why("cannot read");
  } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    read.error = "larger than " + std::to_string(maxBytes) + " bytes";
  } else {
    read.text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips ReadFile and counts as found; fewer bytes than the size count as a
    // failure.
    if (!read.text.empty() &&
        (!ReadFile(file, &read.text[0], static_cast<DWORD>(read.text.size()), &got, nullptr) ||
         got != read.text.size()))
      read.error = why("cannot read");
  }
  CloseHandle(file);
  read.found = read.error.empty();
  if (!read.found) read.text.clear();
  return read;
}

std::string replaceStateFile(const std::string& name, const std::string& text) {
  // These are a link's own attributes, not its target's. A missing file gives
  // INVALID_FILE_ATTRIBUTES and passes, as there is nothing to protect yet.
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return name + " is not a regular file";
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    unsigned char random[12];
    if (!randomBytes(random, sizeof random)) return "no random numbers for a temporary file";
    temp = "." + name + ".";
    for (unsigned char byte : random) temp += kDigits[byte & 63];
    // Created new, so never a file or link someone put there first.
    file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Only a name already taken is worth another try with new random characters; other failures
    // would repeat.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return why("cannot create a file beside " + name);
  }
  if (file == INVALID_HANDLE_VALUE) return "cannot create a file beside " + name;
  std::string error;
  DWORD written = 0;
  if (!text.empty() &&
      (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
       written != text.size()))
    error = why("cannot write " + name);
  if (error.empty() && !FlushFileBuffers(file)) error = why("cannot flush " + name);
  // Has to come before the move: the handle was opened without sharing, so renaming the file while
  // it is open would fail.
  CloseHandle(file);
  if (error.empty() &&
      !MoveFileExA(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = why("cannot replace " + name);
  // The message is already built, so the result of the deletion cannot change what is reported.
  if (!error.empty()) DeleteFileA(temp.c_str());
  return error;
}

}  // namespace ptzgate
