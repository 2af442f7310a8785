// The parsed settings file is kept between reads; these tests make sure a kept copy is never
// answered from once the file has changed: rewritten in place within one timestamp tick, replaced
// by a writer, edited long after it was read, removed, or replaced while other threads read.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/speed_store.h"
#include "platform/posix/ini_text.h"
#include "platform/posix/profile_cache.h"
#include "scratch_dir.h"

namespace {

using testing_support::ScratchWorkingDir;

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

struct IniCase {
  uint16_t expected;
  bool absent;
  std::string content;
};

std::vector<IniCase> loadCases() {
  std::vector<IniCase> cases;
  std::ifstream in(std::string(PELCOD_TEST_DATA_DIR) + "/ini_cases.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string content = line.substr(tab + 1);
    cases.push_back({static_cast<uint16_t>(std::stoul(line.substr(0, tab))), content == "<absent>",
                     content == "<absent>" ? std::string() : unescape(content)});
  }
  return cases;
}

// Rewrites the file in place (same inode), as an editor or a host's own tool might.
void writeInPlace(const std::string& bytes) {
  std::ofstream out("ini/PTZ.ini", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// Every row of the shared table, one after another in one directory: consecutive rows of equal
// length land in the same timestamp tick, so only the bytes tell them apart.
TEST(SettingsCache, ReadsEveryCaseOfTheTableWhenRewrittenInPlace) {
  ScratchWorkingDir dir;
  ASSERT_EQ(mkdir("ini", 0755), 0);
  const std::vector<IniCase> cases = loadCases();
  ASSERT_GT(cases.size(), 20u);
  for (int round = 0; round < 3; ++round) {
    for (const IniCase& c : cases) {
      if (c.absent) {
        unlink("ini/PTZ.ini");
      } else {
        writeInPlace(c.content);
      }
      EXPECT_EQ(pelcod::loadSpeed(7), c.expected) << "file: " << testing::PrintToString(c.content);
    }
  }
}

// The index gives what the reader gives, for every key and for keys that are not there.
TEST(SettingsCache, IndexAgreesWithTheReader) {
  const std::string text =
      "[Other]\r\n5=1\r\n[pelcod_BRASTOK]\r\n5 = 10\r\n6=\"11\"\r\n5=12\r\nnovalue\r\n"
      "7=\r\n[PelcoD_Brastok]\r\n8=13\r\n";
  const ini::Span span{text.data(), text.size()};
  platform::SectionIndex* index = platform::buildSectionIndex(span, "PelcoD_Brastok");
  ASSERT_NE(index, nullptr);
  for (const char* key : {"5", "6", "7", "8", "novalue", "NOVALUE", "9", ""}) {
    ini::Span expected{nullptr, 0}, got{nullptr, 0};
    const bool found = ini::findValue(span, "PelcoD_Brastok", key, &expected);
    ASSERT_EQ(platform::findIndexedValue(index, key, &got), found) << key;
    if (found) {
      EXPECT_EQ(std::string(got.data, got.size), std::string(expected.data, expected.size)) << key;
    }
  }
  platform::freeSectionIndex(index);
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
