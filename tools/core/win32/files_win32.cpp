// The OS layer on Windows: files and directories.
#include <windows.h>

#include <cctype>

#include "core/os.h"
#include "core/win32/os_win32.h"

namespace ptztools {
namespace os {

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A path whose attributes cannot be read, for whatever reason, counts as Missing. The directory
// bit is tested first, so it wins over the device bit.
PathKind pathKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) ? PathKind::Other : PathKind::File;
}

// Windows reports the attributes of the link itself, so a link whose target is gone still answers
// true. Junctions count as well, being reparse points too.
bool isLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string linkTarget(const std::string&) { return ""; }

bool mayAccess(const std::string& path, bool write) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder's read-only flag does not keep files out of it; whether a store worked is told by
  // reading it back.
  if (write)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY);
  // Attributes do not show permissions, so reading is tested by a real open. All three share modes
  // are granted, or a file that another program holds open for writing would be refused. A
  // directory gives false, as this call cannot open one without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string currentDirectory() {
  char buffer[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  // On success the length leaves out the terminator; for a buffer too small it is the size needed,
  // which is why it must stay below the buffer's size.
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : ".";
}

std::string fromDirectory(const std::string& path, const std::string& base) {
  const bool separator = !path.empty() && (path[0] == '\\' || path[0] == '/');
  const bool drive =
      path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  // With base "D:\run", "ini" becomes "D:\run\ini", while "\ini" and "C:ini" come back unchanged.
  return path.empty() || separator || drive ? path : base + "\\" + path;
}

std::string enterDirectory(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) ? "" : lastError();
}

void raiseOpenFileLimit() {}

bool readSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + lastError();
    return false;
  }
  LARGE_INTEGER size{};
  // A pipe or a device would block the reader or never end.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    error = "not a regular file";
    return false;
  }
  // Checked before the text is allocated, so a huge file costs no memory. A file of exactly
  // `maxBytes` is still accepted.
  if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    CloseHandle(file);
    error = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  // ReadFile may deliver less than asked, hence the loop. An empty file skips it and succeeds with
  // empty text.
  while (done < text.size()) {
    DWORD got = 0;
    if (!ReadFile(file, &text[done], static_cast<DWORD>(text.size() - done), &got, nullptr) ||
        got == 0)
      break;
    done += got;
  }
  CloseHandle(file);
  // A file that shrank after its size was taken ends early: of 100 bytes expected and 60 read, the
  // 40 filler zeros are cut off here.
  text.resize(done);
  return true;
}

}  // namespace os
}  // namespace ptztools
