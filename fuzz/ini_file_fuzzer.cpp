// The settings file on disk: the module's read (through its kept copy and index) and its
// replacing write, on a real file holding any bytes, in the harness's scratch directory, checked
// against the models of ini_file_model.h (the encoding) and ini_model.h (the text):
//   - a read gives what GetPrivateProfileIntA gives for the file: the value's integer, or the
//     default when the file, section, key or value is missing;
//   - a write leaves exactly the model's bytes in the file, in the file's own encoding (a missing
//     directory and file are created), and the next read gives the written value's integer;
//   - a file changed in place (same inode and size, within the file system's timestamp tick), or
//     replaced by the module's own write, is read afresh, not answered from the kept copy;
//   - where the file cannot be used (a directory in its place, a file where the settings
//     directory would be), reads give the default and writes fail.
//
// Input: as the in-memory harness's (ini_request.h). Flags bits 3-4: the file as it stands
// before the reads: 0 a file holding the text, 1 nothing (no directory either), 2 a directory in
// the file's place, 3 a file in the directory's place. Bits 5-7, what is done: 0-3 two reads;
// 4-5 two reads, then every digit of the file changed in place and a read; 6 a write, then a
// read; 7 a read, a write, a read (6 and 7 on a share of the inputs only, see inWriteShare; two
// reads on the others).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ini_file_model.h"
#include "ini_model.h"
#include "ini_request.h"
#include "platform/profile.h"
#include "scratch_dir.h"

namespace {

#define CHECK(cond) FUZZ_CHECK("ini_file_fuzzer", cond)

constexpr int32_t kDefault = 20046;
const char kFile[] = "PTZ.ini";

testing_support::ProcessScratchDir gScratch;
char gSettingsDir[PATH_MAX];  // absolute: <scratch>/ini

enum class Place : uint8_t { File, Nothing, DirectoryInFilesPlace, FileInDirectorysPlace };

// What GetPrivateProfileIntA gives for `key` of `section` in a file holding `bytes`.
uint32_t expectedRead(const std::string& bytes, const std::string& section,
                      const std::string& key) {
  const fuzz::FileModel file = fuzz::decodeFile(bytes);
  const fuzz::IniModel model(file.text);
  std::string_view value;
  if (!model.find(section, key, &value) || value.empty()) return static_cast<uint32_t>(kDefault);
  return fuzz::profileInteger(value);
}

// The bytes a file holding `bytes` has after `key`=`value` is written into `section`.
std::string expectedWrite(const std::string& bytes, const std::string& section,
                          const std::string& key, const std::string& value) {
  const fuzz::FileModel file = fuzz::decodeFile(bytes);
  return fuzz::encodeFile(file, fuzz::IniModel(file.text).written(section, key, value));
}

uint32_t readKey(const std::string& section, const std::string& key) {
  return platform::profileReadInt(gSettingsDir, kFile, section.c_str(), key.c_str(), kDefault);
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
}

void createFile(const char* path, const std::string& bytes) {
  const int fd = openat(gScratch.fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  CHECK(fd >= 0);
  writeAll(fd, bytes);
  CHECK(close(fd) == 0);
}

std::string fileBytes() {
  const int fd = openat(gScratch.fd, "ini/PTZ.ini", O_RDONLY | O_CLOEXEC);
  CHECK(fd >= 0);
  std::string bytes;
  char buffer[8192];
  ssize_t n;
  // A regular file reads whole unless it ends: a short read is its end.
  do {
    n = read(fd, buffer, sizeof buffer);
    CHECK(n >= 0);
    bytes.append(buffer, static_cast<size_t>(n));
  } while (n == static_cast<ssize_t>(sizeof buffer));
  CHECK(close(fd) == 0);
  return bytes;
}

// Changes every digit in place: the same file, the same size, almost surely the same timestamps.
std::string changeDigitsInPlace(const std::string& bytes) {
  std::string changed = bytes;
  for (char& c : changed) {
    if (c >= '0' && c <= '9') c = static_cast<char>('0' + (c - '0' + 1) % 10);
  }
  const int fd = openat(gScratch.fd, "ini/PTZ.ini", O_WRONLY | O_CLOEXEC);
  CHECK(fd >= 0);
  writeAll(fd, changed);
  CHECK(close(fd) == 0);
  return changed;
}

// The settings directory exists between inputs, empty; each input shapes it as it asks.
void prepare(Place place, const std::string& text) {
  switch (place) {
    case Place::File:
      createFile("ini/PTZ.ini", text);
      break;
    case Place::Nothing:
      CHECK(unlinkat(gScratch.fd, "ini", AT_REMOVEDIR) == 0);
      break;
    case Place::DirectoryInFilesPlace:
      CHECK(mkdirat(gScratch.fd, "ini/PTZ.ini", 0755) == 0);
      break;
    case Place::FileInDirectorysPlace:
      CHECK(unlinkat(gScratch.fd, "ini", AT_REMOVEDIR) == 0);
      createFile("ini", std::string());
      break;
  }
}

// Back to the empty directory, whatever the input left.
void restore() {
  if (unlinkat(gScratch.fd, "ini/PTZ.ini", 0) == 0) return;
  if (errno == ENOENT) {
    // No file, or no directory either (nothing was written where there was nothing).
    CHECK(mkdirat(gScratch.fd, "ini", 0755) == 0 || errno == EEXIST);
    return;
  }
  if (errno == EISDIR) {
    CHECK(unlinkat(gScratch.fd, "ini/PTZ.ini", AT_REMOVEDIR) == 0);
    return;
  }
  // "ini" is not a directory (or holds more than it should): the slow way.
  testing_support::removeContents(gScratch.fd);
  CHECK(mkdirat(gScratch.fd, "ini", 0755) == 0);
}

// A write and the read after it cost as much as the rest of an input twice over, and the fuzzer,
// drawn to the coverage they add, would soon spend nearly all its time on them. They run on a
// eighth of the inputs that ask for them, chosen by a hash of the whole input: a mutation cannot
// steer the share, and one input always does the same.
bool inWriteShare(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return (h >> 29) == 0;
}

void runInput(const fuzz::IniRequest& request, bool writeShare) {
  // The section and key chosen from the text as the in-memory harness chooses them: a file's
  // text is what follows its mark, but the names come out the same for the fuzzer's purposes.
  const fuzz::IniModel model(request.text);
  const std::string section = request.sectionIn(model);
  const std::string key = request.keyIn(model, section);
  const Place place = static_cast<Place>((request.flags >> 3) & 3);
  const unsigned asked = request.flags >> 5;
  const unsigned operations = asked >= 6 && !writeShare ? 0 : asked;
  prepare(place, request.text);
  static const std::string kNone;
  const std::string& before = place == Place::File ? request.text : kNone;

  if (operations < 6) {
    // Reads: the requested key and another; then, for 4 and 5, a change the file's size and
    // identity do not show, and a read of that.
    CHECK(readKey(section, key) == expectedRead(before, section, key));
    CHECK(readKey(section, "7") == expectedRead(before, section, "7"));
    if (operations >= 4 && place == Place::File) {
      const std::string changed = changeDigitsInPlace(before);
      CHECK(readKey(section, key) == expectedRead(changed, section, key));
    }
    return;
  }

  // The write, for 7 after a read of the file it replaces; the file it leaves; the read of the
  // new file.
  if (operations == 7) CHECK(readKey(section, key) == expectedRead(before, section, key));
  const bool writable = place == Place::File || place == Place::Nothing;
  const bool written = platform::profileWriteString(gSettingsDir, kFile, section.c_str(),
                                                    key.c_str(), request.value.c_str());
  CHECK(written == writable);
  if (!written) {
    CHECK(readKey(section, key) == static_cast<uint32_t>(kDefault));
    return;
  }
  const std::string now = expectedWrite(before, section, key, request.value);
  CHECK(fileBytes() == now);
  CHECK(readKey(section, key) == expectedRead(now, section, key));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gScratch = testing_support::makeProcessScratchDir("ini_file_fuzzer");
  if (snprintf(gSettingsDir, sizeof gSettingsDir, "%s/ini", gScratch.path) >=
      static_cast<int>(sizeof gSettingsDir))
    fuzzCheckFailed("ini_file_fuzzer", "scratch path too long");
  CHECK(mkdirat(gScratch.fd, "ini", 0755) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runInput(fuzz::readIniRequest(data, size), inWriteShare(data, size));
  restore();
  return 0;
}
