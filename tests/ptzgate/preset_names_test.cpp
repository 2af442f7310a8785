// Preset names in the state dir: unique ignoring case, kept across a restart, written as a new
// file that takes the old one's place, and a file that is not the gateway's own never read or
// written through.
#include "ptzgate/preset_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scratch_dir.h"

namespace ptzgate {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PresetNames, NamesAreCheckedKeptAndReadBack) {
  testing_support::ScratchWorkingDir dir;
  PresetNames names;
  ASSERT_EQ(names.load(), "");
  names.seed(7, 1, "Gate");
  struct Case {
    uint8_t preset;
    std::string name;
    std::string kept;  // as it would be kept
    bool fine;
  } cases[] = {
      {2, "  Dock\t", "Dock", true},
      {2, "GATE", "", false},     // preset 1's name, ignoring case
      {1, "gate", "gate", true},  // its own name in other letters is a rename
      {2, std::string(64, 'x'), std::string(64, 'x'), true},
      {2, std::string(65, 'x'), "", false},
      {2, std::string(32, '\xC3'), "", false},  // not UTF-8
      {2, "\xC3\xA9" + std::string(63, 'e'), "\xC3\xA9" + std::string(63, 'e'),
       true},  // 64 characters
      {2, "tab\tinside", "", false},
      {2, "c1\xC2\x9B", "", false},
      {2, "", "", true},  // no name
  };
  for (const Case& c : cases) {
    const PresetNames::Checked checked = names.check(7, c.preset, c.name);
    EXPECT_EQ(checked.error.empty(), c.fine) << c.name << ": " << checked.error;
    if (c.fine) {
      EXPECT_EQ(checked.name, c.kept);
    }
  }
  ASSERT_EQ(names.put(7, 2, "Dock"), "");
  EXPECT_EQ(names.find(7, "dOCK"), std::optional<uint8_t>(2));
  EXPECT_EQ(names.find(8, "Dock"), std::nullopt);
  ASSERT_EQ(names.put(7, 3, ""), "");
  ASSERT_EQ(names.remove(7, 3), "");
  ASSERT_EQ(names.put(9, 4, "Yard"), "");
  EXPECT_EQ(fileText("presets.json"),
            "{\"7\":{\"1\":\"Gate\",\"2\":\"Dock\"},\"9\":{\"4\":\"Yard\"}}\n");

  // Read back, the file stands over the seeds of a camera it holds and no others.
  PresetNames again;
  ASSERT_EQ(again.load(), "");
  again.seed(7, 1, "Seeded");
  again.seed(8, 1, "Seeded");
  EXPECT_EQ(again.of(7), (std::map<uint8_t, std::string>{{1, "Gate"}, {2, "Dock"}}));
  EXPECT_EQ(again.of(8), (std::map<uint8_t, std::string>{{1, "Seeded"}}));
}

TEST(PresetNames, AFileThatIsNotPlainlyOursIsRefusedAndNothingIsLost) {
  testing_support::ScratchWorkingDir dir;
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* error;
  } cases[] = {
      {"not JSON", [] { std::ofstream("presets.json") << "{"; }, "not JSON"},
      {"a bad number", [] { std::ofstream("presets.json") << R"({"1": {"256": "x"}})"; },
       "preset 256"},
      {"a control character", [] { std::ofstream("presets.json") << R"({"1": {"2": "a\u001b"}})"; },
       "preset 2"},
      {"a link", [] { ASSERT_EQ(symlink("/etc/passwd", "presets.json"), 0); }, "is a link"},
      {"a FIFO", [] { ASSERT_EQ(mkfifo("presets.json", 0600), 0); }, "not a regular file"},
      {"a folder", [] { ASSERT_EQ(mkdir("presets.json", 0700), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    c.make();
    PresetNames names;
    const std::string error = names.load();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    // Nothing is written over it, and nothing is written through it.
    EXPECT_NE(names.put(1, 1, "x").find("not stored"), std::string::npos) << c.what;
    unlink("presets.json");
    rmdir("presets.json");
  }
  EXPECT_EQ(fileText("/etc/passwd").find("\"1\""), std::string::npos);
}

TEST(PresetNames, AReplacedFileKeepsItsModeAndAFailedWriteChangesNothing) {
  testing_support::ScratchWorkingDir dir;
  PresetNames names;
  ASSERT_EQ(names.put(1, 1, "Gate"), "");
  ASSERT_EQ(chmod("presets.json", 0640), 0);
  ASSERT_EQ(names.put(1, 2, "Dock"), "");
  struct stat info;
  ASSERT_EQ(stat("presets.json", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A write that cannot take the file's place (a folder stands there) leaves the names as
  // they were.
  ASSERT_EQ(rename("presets.json", "kept.json"), 0);
  ASSERT_EQ(mkdir("presets.json", 0700), 0);
  EXPECT_NE(names.put(1, 3, "Yard"), "");
  EXPECT_EQ(names.of(1), (std::map<uint8_t, std::string>{{1, "Gate"}, {2, "Dock"}}));
  EXPECT_NE(names.remove(1, 1).find("not stored"), std::string::npos);
  EXPECT_EQ(names.of(1).size(), 2u);
}

}  // namespace
}  // namespace ptzgate
