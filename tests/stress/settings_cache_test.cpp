// The parsed settings file is kept between reads; these tests make sure a kept copy is never
// answered from once the file has changed: rewritten in place within one timestamp tick, replaced
// by a writer, edited long after it was read, edited through a shared mapping, removed, too large
// to keep, or replaced while other threads read; and that a read keeps nothing of the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PelcoD_Brastok.h"
#include "driver/speed_store.h"
#include "driver_test.h"
#include "ini_case_table.h"
#include "platform/posix/ini_text.h"
#include "platform/posix/profile_cache.h"
#include "process_usage.h"
#include "scratch_dir.h"

namespace {

using testing_support::ScratchWorkingDir;

int32_t PTZ_CALL discardFrame(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }

// Rewrites the file in place (same inode: the shared writer truncates, it does not replace), as an
// editor or a host's own tool might.
void writeInPlace(const std::string& bytes) {
  testing_support::writeFile(testing_support::kSpeedPath, bytes);
}

// Every row of the shared table, one after another in one directory: consecutive rows of equal
// length land in the same timestamp tick, so only the bytes tell them apart.
TEST(SettingsCache, ReadsEveryCaseOfTheTableWhenRewrittenInPlace) {
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  const std::vector<testing_support::ReadCase> cases = testing_support::loadReadCases();
  ASSERT_GT(cases.size(), 20u);
  for (int round = 0; round < 3; ++round) {
    for (const testing_support::ReadCase& c : cases) {
      ASSERT_TRUE(c.error.empty()) << "ini_cases.txt line " << c.line << ": " << c.error;
      if (c.file.absent) {
        unlink("ini/PTZ.ini");
      } else {
        writeInPlace(c.file.bytes);
      }
      EXPECT_EQ(pelcod::loadSpeed(7), c.expected)
          << "file: " << testing::PrintToString(c.file.bytes);
    }
  }
}

// The index gives what the reader gives, for every key and for keys that are not there.
TEST(SettingsCache, IndexAgreesWithTheReader) {
  const std::string text =
      "[Other]\r\n5=1\r\n[pelcod_BRASTOK]\r\n5 = 10\r\n6=\"11\"\r\n5=12\r\nnovalue\r\n"
      "7=\r\n[PelcoD_Brastok]\r\n8=13\r\n";
  const ini::Span span{text.data(), text.size()};
  std::vector<platform::IndexSlot> slots(16);
  platform::SectionIndex index;
  ASSERT_TRUE(
      platform::buildSectionIndex(span, "PelcoD_Brastok", slots.data(), slots.size(), &index));
  for (const char* key : {"5", "6", "7", "8", "novalue", "NOVALUE", "9", ""}) {
    ini::Span expected{nullptr, 0}, got{nullptr, 0};
    const bool found = ini::findValue(span, "PelcoD_Brastok", key, &expected);
    ASSERT_EQ(platform::findIndexedValue(index, span, key, &got), found) << key;
    if (found) {
      EXPECT_EQ(std::string(got.data, got.size), std::string(expected.data, expected.size)) << key;
    }
  }
  // More keys than half the slots: the index says it cannot hold them.
  std::string many = "[PelcoD_Brastok]\r\n";
  for (int i = 0; i < 9; ++i) many += std::to_string(i) + "=1\r\n";
  EXPECT_FALSE(platform::buildSectionIndex(ini::Span{many.data(), many.size()}, "PelcoD_Brastok",
                                           slots.data(), slots.size(), &index));
}

// Writers replace the file (a new inode every time); each read must see the last write.
TEST(SettingsCache, ReadAfterEveryReplacementSeesTheNewValue) {
  ScratchWorkingDir dir;
  for (uint16_t i = 0; i < 200; ++i) {
    ASSERT_TRUE(pelcod::saveSpeed(1 + i % 3, static_cast<uint16_t>(1000 + i)));
    ASSERT_EQ(pelcod::loadSpeed(1 + i % 3), 1000 + i);
  }
  ASSERT_EQ(unlink("ini/PTZ.ini"), 0);
  EXPECT_EQ(pelcod::loadSpeed(1), pelcod::kDefaultSpeed);
  ASSERT_EQ(mkdir("ini/PTZ.ini", 0755), 0);  // a directory where the file should be
  EXPECT_EQ(pelcod::loadSpeed(1), pelcod::kDefaultSpeed);
}

// A file read long after its last change is trusted without its bytes being compared; a change
// made after that read, even in place and with the same length, must still be seen.
TEST(SettingsCache, InPlaceEditOfAnOldFileIsSeen) {
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  writeInPlace("[PelcoD_Brastok]\r\n7=1111\r\n");
  // Let the file age past any file system's timestamp granularity (waits for the clock, not for
  // the module).
  struct stat info;
  ASSERT_EQ(stat("ini/PTZ.ini", &info), 0);
  while (time(nullptr) - info.st_ctim.tv_sec <= 4) usleep(100 * 1000);
  EXPECT_EQ(pelcod::loadSpeed(7), 1111);
  EXPECT_EQ(pelcod::loadSpeed(7), 1111);
  writeInPlace("[PelcoD_Brastok]\r\n7=2222\r\n");
  EXPECT_EQ(pelcod::loadSpeed(7), 2222);
}

// An edit through a shared mapping of the file: after the first write, later ones leave the
// file's device, inode, size and times as they were, while read() already gives the new bytes.
// Only the bytes can tell that the file changed.
TEST(SettingsCache, EditThroughASharedMappingIsSeen) {
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  writeInPlace("[PelcoD_Brastok]\r\n7=1111\r\n");
  const int fd = open("ini/PTZ.ini", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  const size_t size = static_cast<size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  char* bytes = static_cast<char*>(mapped);
  char* digits = strstr(bytes, "1111");
  ASSERT_NE(digits, nullptr);

  EXPECT_EQ(pelcod::loadSpeed(7), 1111);
  memcpy(digits, "2222", 4);
  EXPECT_EQ(pelcod::loadSpeed(7), 2222);
  // Past any file system's timestamp granularity, so that nothing but the bytes is left to
  // tell (waits for the clock, not for the module).
  ASSERT_EQ(stat("ini/PTZ.ini", &info), 0);
  while (time(nullptr) - info.st_ctim.tv_sec <= 4) usleep(100 * 1000);
  EXPECT_EQ(pelcod::loadSpeed(7), 2222);
  EXPECT_EQ(pelcod::loadSpeed(7), 2222);
  memcpy(digits, "3333", 4);
  EXPECT_EQ(pelcod::loadSpeed(7), 3333);
  memcpy(digits, "4444", 4);
  EXPECT_EQ(pelcod::loadSpeed(7), 4444);
  munmap(mapped, size);
}

// A read keeps neither the file open (which would also keep its file system from being
// unmounted) nor any heap memory, whatever the file.
TEST(SettingsCache, AReadKeepsNoDescriptorAndNoHeap) {
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  std::string big = "[PelcoD_Brastok]\r\n";
  for (int id = 1; id <= 10000; ++id) big += std::to_string(id) + "=" + std::to_string(id) + "\r\n";
  std::string utf16;
  ASSERT_TRUE(testing_support::encodeUtf16(big, false, &utf16));
  // Beyond the static storage, and with a line longer than a read chunk.
  std::string huge = "[PelcoD_Brastok]\r\n";
  for (int id = 1; id <= 100000; ++id)
    huge += std::to_string(id) + "=" + std::to_string(id) + "\r\n";
  std::string longLine = "x=" + std::string(platform::kReadChunkSize + 100, 'y') + "\r\n" + big;
  // The first read of each kind may set up what the C library keeps for good (stdio, locale).
  for (const std::string* file : {&big, &utf16}) {
    writeInPlace(*file);
    ASSERT_EQ(pelcod::loadSpeed(5000), 5000);
  }
  const long descriptors = testing_support::openDescriptorCount();
  ASSERT_GT(descriptors, 0);
  const size_t heap = testing_support::heapInUse();
  for (const std::string* file : {&big, &utf16, &huge, &longLine, &big}) {
    writeInPlace(*file);
    for (uint64_t id = 1; id <= 10000; id += 999) {
      ASSERT_EQ(pelcod::loadSpeed(id), id);
    }
    EXPECT_EQ(testing_support::openDescriptorCount(), descriptors);
    EXPECT_EQ(testing_support::heapInUse(), heap);
  }
}

// Files beyond the static storage: more bytes than it keeps, more keys than its index takes, a
// UTF-16 file without room there for its UTF-8 copy, and a million cameras. While an object lives,
// each is parsed once however many cameras read it, a change is seen all the same, and the heap
// it took goes with the last object.
TEST(SettingsCache, FilesOfAnySizeAreParsedOnceAndTheirHeapGoesWithTheLastObject) {
  struct Case {
    const char* what;
    int keys;
    const char* padding;  // after each value, to make the file larger
    bool utf16;
  };
  const Case cases[] = {{"more bytes", 60000, "                ", false},
                        {"more keys", 40000, "", false},
                        {"a UTF-16 file without room for its copy", 30000, "", true},
                        {"a million cameras", 1000000, "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchWorkingDir dir;
    ASSERT_EQ(mkdir("ini", 0755), 0);
    std::string text = "[PelcoD_Brastok]\r\n";
    for (int id = 1; id <= c.keys; ++id) {
      text += std::to_string(id) + "=" + std::to_string(id % 60000) + c.padding + "\r\n";
    }
    auto store = [&] {
      std::string bytes = text;
      if (c.utf16) {
        ASSERT_TRUE(testing_support::encodeUtf16(text, false, &bytes));
      }
      writeInPlace(bytes);
    };
    store();
    const size_t heap = testing_support::heapInUse();
    PtzDrv* holder = FactroyCXDrv(nullptr, 1, discardFrame, 0);
    ASSERT_NE(holder, nullptr);
    // The holder's own read, with no other object alive, kept nothing; the first read while it
    // lives parses the file, and every later one uses what that read kept.
    ASSERT_EQ(pelcod::loadSpeed(2), 2);
    const uint64_t parses = platform::profileCacheParseCount();
    for (int id = 1; id <= c.keys; id += c.keys / 97) {
      ASSERT_EQ(pelcod::loadSpeed(id), id % 60000) << id;
    }
    EXPECT_EQ(pelcod::loadSpeed(c.keys), c.keys % 60000);
    EXPECT_EQ(pelcod::loadSpeed(c.keys + 1), pelcod::kDefaultSpeed);
    EXPECT_EQ(platform::profileCacheParseCount(), parses) << "the file was parsed again";
    const std::string last = std::to_string(c.keys) + "=" + std::to_string(c.keys % 60000);
    text.replace(text.rfind(last), last.size(), std::to_string(c.keys) + "=7");
    store();
    EXPECT_EQ(pelcod::loadSpeed(c.keys), 7);
    EXPECT_EQ(pelcod::loadSpeed(1), 1);
    EXPECT_EQ(platform::profileCacheParseCount(), parses + 1);
    holder->Release();
    EXPECT_EQ(testing_support::heapInUse(), heap) << "the kept copy outlived the last object";
  }
}

// The speed an object created now reads (with no other object alive, unless the caller holds one).
uint16_t createdSpeed(uint64_t id) {
  PtzDrv* drv = FactroyCXDrv(nullptr, id, discardFrame, 0);
  if (drv == nullptr) return 0;
  uint16_t speed;
  memcpy(&speed, drv->GetParamPtr(PTZ_PARAM_SPEED, 0), sizeof speed);
  drv->Release();
  return speed;
}

uint16_t cameraSpeed(int id) { return static_cast<uint16_t>(1000 + id % 50000); }

// The module's section with cameras 1..count, each line ending in `eol`.
std::string settingsText(int count, const char* eol = "\r\n") {
  std::string text = std::string("[PelcoD_Brastok]") + eol;
  for (int id = 1; id <= count; ++id) {
    text += std::to_string(id) + "=" + std::to_string(cameraSpeed(id)) + eol;
  }
  return text;
}

// A host that creates and releases one object at a time has none alive between creations, and
// each creation must read the file as it is at that moment, however it changed since the one
// before: a file of several read chunks, changed by another object, another process, a
// replacement, growth, shrinking, an edit through a shared mapping, or lines put before the key.
// Before each change, objects alive in between have had the reader keep the old file; what they
// kept must not answer either.
TEST(SettingsCache, WithNoObjectAliveEachCreationReadsTheFileAsItIsNow) {
  constexpr int kCameras = 60000;  // some 780 KB: three read chunks
  constexpr uint64_t kId = 45678;
  const std::string base = settingsText(kCameras);
  const std::string keyLine = std::to_string(kId) + "=" + std::to_string(cameraSpeed(kId));
  auto insertBeforeKey = [&](const std::string& lines) {
    std::string text = base;
    text.insert(text.find("\r\n" + keyLine + "\r\n") + 2, lines);
    writeInPlace(text);
  };
  struct Change {
    const char* what;
    uint64_t id;
    uint16_t expected;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"stored by another object", kId, 0x1234,
       [] {
         PtzDrv* drv = FactroyCXDrv(nullptr, kId, discardFrame, 0);
         ASSERT_NE(drv, nullptr);
         uint8_t bytes[2] = {0x34, 0x12};
         EXPECT_EQ(drv->Control(PTZ_SET_SPEED, bytes, 0), 0);
         drv->Release();
       }},
      {"stored by another process", kId, 4321,
       [] {
         const pid_t child = fork();
         ASSERT_GE(child, 0);
         if (child == 0) _exit(pelcod::saveSpeed(kId, 4321) ? 0 : 1);
         int status = 0;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       }},
      {"replaced by another file", kId, 2222,
       [&] {
         std::string text = base;
         text.replace(text.find(keyLine), keyLine.size(), std::to_string(kId) + "=2222");
         testing_support::writeFile("ini/new.ini", text);
         ASSERT_EQ(rename("ini/new.ini", "ini/PTZ.ini"), 0);
       }},
      {"grown by a camera at its end", kCameras + 1, 3333,
       [] {
         FILE* f = fopen("ini/PTZ.ini", "ab");
         ASSERT_NE(f, nullptr);
         fprintf(f, "%d=3333\r\n", kCameras + 1);
         ASSERT_EQ(fclose(f), 0);
       }},
      {"shrunk to end before the key", kId, pelcod::kDefaultSpeed,
       [&] { ASSERT_EQ(truncate("ini/PTZ.ini", static_cast<off_t>(base.find(keyLine))), 0); }},
      {"edited through a shared mapping", kId, 12345,
       [&] {
         const int fd = open("ini/PTZ.ini", O_RDWR | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         void* mapped = mmap(nullptr, base.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         close(fd);
         ASSERT_NE(mapped, MAP_FAILED);
         const size_t value = base.find(keyLine) + keyLine.find('=') + 1;
         memcpy(static_cast<char*>(mapped) + value, "12345", 5);
         munmap(mapped, base.size());
       }},
      {"an earlier line of the same key", kId, 777,
       [&] { insertBeforeKey(std::to_string(kId) + "=777\r\n"); }},
      {"a section begun before the key", kId, pelcod::kDefaultSpeed,
       [&] { insertBeforeKey("[Other]\r\n"); }},
      {"a line longer than a read chunk before the key", kId, cameraSpeed(kId),
       [&] { insertBeforeKey("x=" + std::string(platform::kReadChunkSize + 100, 'y') + "\r\n"); }},
      {"saved as UTF-16", kId, cameraSpeed(kId),
       [&] {
         std::string utf16;
         ASSERT_TRUE(testing_support::encodeUtf16(base, false, &utf16));
         writeInPlace(utf16);
       }},
  };
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    writeInPlace(base);
    ASSERT_EQ(createdSpeed(kId), cameraSpeed(kId));
    {
      // The reader keeps the file while objects live.
      PtzDrv* holder = FactroyCXDrv(nullptr, 1, discardFrame, 0);
      ASSERT_NE(holder, nullptr);
      ASSERT_EQ(createdSpeed(kId), cameraSpeed(kId));
      holder->Release();
    }
    ASSERT_NO_FATAL_FAILURE(c.apply());
    EXPECT_EQ(createdSpeed(c.id), c.expected);
    EXPECT_EQ(createdSpeed(c.id), c.expected) << "the second creation";
    PtzDrv* holder = FactroyCXDrv(nullptr, 1, discardFrame, 0);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(createdSpeed(c.id), c.expected) << "with an object alive";
    holder->Release();
    unlink("ini/PTZ.ini");
  }
}

// A read with no object alive takes the file a chunk at a time: a section header or the key's
// line cut by a chunk's end (a CR LF cut between its bytes too), after a UTF-8 mark or none,
// reads as it does whole.
TEST(SettingsCache, LinesCutByTheReadChunksReadAsWhole) {
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    for (bool cutHeader : {false, true}) {
      for (bool marked : {false, true}) {
        for (int shift = -9; shift <= 9; ++shift) {
          // The other section holds the same key, which a header missed or seen twice would
          // give instead.
          std::string text = marked ? "\xEF\xBB\xBF" : "";
          text += std::string("[Other]") + eol + "7=99" + eol;
          const std::string header = std::string("[PelcoD_Brastok]") + eol;
          if (!cutHeader) text += header;
          // Up to where the cut line starts, in lines of the other key.
          const size_t start = platform::kReadChunkSize + static_cast<size_t>(shift) - 6;
          while (text.size() + 200 < start) text += "x=" + std::string(96, 'y') + eol;
          text += "x=" + std::string(start - text.size() - 2 - strlen(eol), 'y') + eol;
          if (cutHeader) text += header;
          text += std::string("7=1234") + eol + "8=1" + eol;
          writeInPlace(text);
          ASSERT_EQ(createdSpeed(7), 1234)
              << "line end " << testing::PrintToString(eol) << ", header cut " << cutHeader
              << ", marked " << marked << ", shift " << shift;
        }
      }
    }
  }
}

// Readers on several threads while one thread keeps replacing the file: each read gives one of the
// values that key ever had, never the default and never a mix.
TEST(SettingsCache, ConcurrentReadsWhileTheFileIsReplaced) {
  ScratchWorkingDir dir;
  constexpr uint64_t kCameras = 200;
  for (uint64_t id = 1; id <= kCameras; ++id) ASSERT_TRUE(pelcod::saveSpeed(id, 5000));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread writer([&] {
    for (uint16_t round = 1; round <= 40; ++round) {
      for (uint64_t id = 1; id <= 5; ++id) pelcod::saveSpeed(id * 40, 5000 + round);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      uint64_t id = static_cast<uint64_t>(t);
      while (!done) {
        id = id % kCameras + 1;
        const uint16_t speed = pelcod::loadSpeed(id);
        const bool rewritten = id % 40 == 0;
        if (rewritten ? (speed < 5000 || speed > 5040) : speed != 5000) ++bad;
      }
    });
  }
  writer.join();
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  for (uint64_t id = 40; id <= 200; id += 40) EXPECT_EQ(pelcod::loadSpeed(id), 5040);
}

}  // namespace
