/*
 * Reads and replaces small files through POSIX calls, checking type and size on the open
 * descriptor, so that the file checked is the file used. Replacing fills a temporary file, copies
 * the old owner and mode, flushes, and renames last. Once that file is open, the first failure is
 * kept in an error string that makes the later steps skip themselves, down to the shared clean-up.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ptzgate/crypto.h"
#include "ptzgate/state_file.h"

namespace ptzgate {
namespace {

// Reads errno, so it has to be called before anything else can change it.
std::string why(const char* what) { return std::string(what) + ": " + strerror(errno); }

bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  // write() may take only part of the text, so the rest is offered again; a return of 0 counts as
  // failure, which keeps the loop from spinning.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// ".presets.json.k3V9..." beside the file: 72 random bits, so that no one can put something
// in its place first.
bool temporaryName(const std::string& name, std::string& temp) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  unsigned char random[12];
  if (!randomBytes(random, sizeof random)) return false;
  temp = "." + name + ".";
  // With 64 characters the low six bits pick each equally often: byte 200 gives 200 & 63 = 8, the
  // character '8'.
  for (unsigned char byte : random) temp += kDigits[byte & 63];
  return true;
}

}  // namespace

StateFileRead readStateFile(const std::string& name, std::size_t maxBytes) {
  StateFileRead read;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOFOLLOW makes a link
  // fail with ELOOP, which gets its own message below.
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) read.error = errno == ELOOP ? "is a link" : why("cannot open");
    return read;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    read.error = why("cannot read");
  } else if (!S_ISREG(info.st_mode)) {
    read.error = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    read.error = "larger than " + std::to_string(maxBytes) + " bytes";
  }
  char buffer[16384];
  while (read.error.empty()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read.error = why("cannot read");
    if (n <= 0) break;
    read.text.append(buffer, static_cast<std::size_t>(n));
    // The file may have grown since fstat, so the limit is applied to what was read as well;
    // exactly maxBytes still passes.
    if (read.text.size() > maxBytes)
      read.error = "larger than " + std::to_string(maxBytes) + " bytes";
  }
  close(fd);
  read.found = read.error.empty();
  if (!read.found) read.text.clear();
  return read;
}

std::string replaceStateFile(const std::string& name, const std::string& text) {
  // The old file's owner and mode go to the new one, so that a gateway run as root leaves a
  // service account's file as it was.
  struct stat old;
  const bool existed = lstat(name.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return name + " is not a regular file";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    if (!temporaryName(name, temp)) return "no random numbers for a temporary file";
    // Replacing a file starts at 0600, so the text is not open to others before the old mode is
    // copied; a first file gets 0644 less the umask.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
              existed ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) return why(("cannot create a file beside " + name).c_str());
  }
  if (fd < 0) return "cannot create a file beside " + name;
  std::string error;
  struct stat made;
  if (fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) error = "the new file is not a regular file";
  if (error.empty() && !writeAll(fd, text)) error = why(("cannot write " + name).c_str());
  if (error.empty() && existed) {
    // Owner and group first: changing them clears set-id bits that the mode then restores.
    if (fchown(fd, old.st_uid, old.st_gid) != 0)
      error = why(("cannot keep the owner of " + name).c_str());
    if (error.empty() && fchmod(fd, old.st_mode & 07777) != 0)
      error = why(("cannot keep the mode of " + name).c_str());
  }
  // Must come before the rename, or a crash could leave the name on a file whose text never
  // reached the disk.
  if (error.empty() && fsync(fd) != 0) error = why(("cannot flush " + name).c_str());
  if (close(fd) != 0 && error.empty()) error = why(("cannot write " + name).c_str());
  if (error.empty() && rename(temp.c_str(), name.c_str()) != 0)
    error = why(("cannot replace " + name).c_str());
  if (!error.empty()) {
    unlink(temp.c_str());
    return error;
  }
  // The rename itself made durable.
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported: the new text already stands under its name.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return "";
}

}  // namespace ptzgate
