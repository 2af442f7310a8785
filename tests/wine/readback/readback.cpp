// The POSIX module's speed store beside what the Windows module did under Wine.
//
//   speed_readback <dir> <deviceId>=<speed>...
//     Reads each camera's speed from ini/PTZ.ini in <dir> and compares it with the value the
//     Windows module stored there.
//   speed_readback --linked <wineDir> <posixDir> <deviceId>=<speed>...
//     Both directories were made alike, ini/PTZ.ini a symbolic link to ../shared/PTZ.ini, and the
//     Windows module stored the speeds in <wineDir> through the link. Stores the same speeds in
//     <posixDir>, then compares: both links still links, both shared files alike byte for byte
//     and in mode, and the POSIX reader reads the speeds from <wineDir> through its link.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "driver/speed_store.h"

namespace {

int gPassed = 0, gFailed = 0;

bool check(bool ok, const std::string& failure) {
  if (ok) {
    ++gPassed;
  } else {
    printf("FAIL: %s\n", failure.c_str());
    ++gFailed;
  }
  return ok;
}

bool parsePair(const char* text, unsigned long long* id, unsigned* speed) {
  return check(sscanf(text, "%llu=%u", id, speed) == 2, std::string("malformed pair ") + text);
}

void readBack(int count, char** pairs) {
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (!parsePair(pairs[i], &id, &speed)) continue;
    const unsigned read = pelcod::loadSpeed(id);
    check(read == speed, "camera " + std::to_string(id) + ": the POSIX reader read " +
                             std::to_string(read) + ", the Windows module stored " +
                             std::to_string(speed));
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string linkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
  return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

void compareLinked(const std::string& wineDir, const std::string& posixDir, int count,
                   char** pairs) {
  if (!check(chdir(posixDir.c_str()) == 0, "cannot enter " + posixDir)) return;
  for (int i = 0; i < count; ++i) {
    unsigned long long id;
    unsigned speed;
    if (!parsePair(pairs[i], &id, &speed)) continue;
    check(pelcod::saveSpeed(id, static_cast<uint16_t>(speed)),
          "the POSIX module could not store camera " + std::to_string(id));
  }
  const std::string link = "/ini/PTZ.ini", shared = "/shared/PTZ.ini";
  for (const std::string& dir : {wineDir, posixDir}) {
    struct stat info;
    check(lstat((dir + link).c_str(), &info) == 0 && S_ISLNK(info.st_mode),
          dir + link + " is no longer a symbolic link");
    check(linkText(dir + link) == "../shared/PTZ.ini", dir + link + " leads elsewhere now");
  }
  struct stat wine, posix;
  if (check(stat((wineDir + shared).c_str(), &wine) == 0 &&
                stat((posixDir + shared).c_str(), &posix) == 0,
            "a shared file is missing")) {
    check((wine.st_mode & 07777) == (posix.st_mode & 07777), "the shared files' modes differ");
  }
  const std::string wineText = fileBytes(wineDir + shared);
  const std::string posixText = fileBytes(posixDir + shared);
  check(wineText == posixText, "the shared files differ: Windows module wrote\n" + wineText +
                                   "\nPOSIX module wrote\n" + posixText);
  if (check(chdir(wineDir.c_str()) == 0, "cannot enter " + wineDir)) readBack(count, pairs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--linked") {
    compareLinked(argv[2], argv[3], argc - 4, argv + 4);
  } else if (argc >= 3 && chdir(argv[1]) == 0) {
    readBack(argc - 2, argv + 2);
  } else {
    fprintf(stderr,
            "usage: speed_readback <dir> <deviceId>=<speed>...\n"
            "       speed_readback --linked <wineDir> <posixDir> <deviceId>=<speed>...\n");
    return 2;
  }
  printf("readback: %d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
