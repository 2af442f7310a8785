// The speed settings file: how a stored speed is read (the shared table of file contents), how a
// speed change writes the file, and the camera keys.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "driver/speed_store.h"
#include "driver_test.h"
#include "ini_case_table.h"
#include "platform/posix/ini_text.h"

namespace {

using testing_support::Driver;
using testing_support::DriverTest;
using testing_support::hex;
using testing_support::kSpeedPath;
using testing_support::readFile;
using testing_support::speedWord;
using testing_support::writeFile;

// True for a directory, also one reached through a symbolic link, since stat follows links. `mode`
// is written on success alone, so a caller must set its own starting value.
bool isDirectory(const char* path, mode_t* mode = nullptr) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
  // directly with a value such as 0755.
  if (mode != nullptr) *mode = info.st_mode & 07777;
  return true;
}

// Must run at most once per working directory: mkdir fails if `ini` already exists. The assertion
// leaves this helper, not the calling test, so after a failure the test still runs on.
void makeSpeedDirectory() { ASSERT_EQ(mkdir("ini", 0755), 0); }

// Adds nothing to DriverTest; it gives the tests on the settings file a suite name of their own.
class SpeedFile : public DriverTest {};

// ---------------------------------------------------------------------------------------------
// The shared read table (tests/data/ini_cases.txt): the speed of camera 7 for a file content.

using testing_support::ReadCase;
using testing_support::WriteCase;

class IniReadTable : public DriverTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTable, ReadsTheStoredSpeed) {
  const ReadCase& c = GetParam();
  // A table line that could not be used brings its message along in the case, so it fails here as
  // a test of its own, with the line to look at.
  ASSERT_TRUE(c.error.empty()) << "ini_cases.txt line " << c.line << ": " << c.error;
  if (!c.file.absent) {
    makeSpeedDirectory();
    writeFile(kSpeedPath, c.file.bytes);
  }
  Driver drv = make(7);
  EXPECT_EQ(speedWord(drv.get()), c.expected) << "content: " << hex(c.file.bytes);
  // The same content must give the same number by both routes: the object made above and the
  // direct call.
  EXPECT_EQ(pelcod::loadSpeed(7), c.expected);
  // Reading leaves the file (or its absence) as it was.
  bool exists = false;
  // An absent file and an empty one both give empty text, so `exists` is what tells them apart.
  const std::string after = readFile(kSpeedPath, &exists);
  EXPECT_EQ(exists, !c.file.absent);
  if (!c.file.absent) {
    EXPECT_EQ(hex(after), hex(c.file.bytes));
  }
}

// Each case is named after its table line, as in `line12`, so a failing test points into the data
// file. googletest needs these names to be unique and accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shared, IniReadTable,
                         ::testing::ValuesIn(testing_support::loadReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return "line" + std::to_string(info.param.line);
                         });

// ---------------------------------------------------------------------------------------------
// The shared write table (tests/data/ini_write_cases.txt): the file after camera 7 is set to 900.

class IniWriteTable : public DriverTest, public ::testing::WithParamInterface<WriteCase> {};

// Runs one before/after pair through a speed change. An absent `before` leaves even the directory
// out, so the change has to create both. The contents are compared as hex, which shows differences
// in encoding and line endings that printed text would hide.
TEST_P(IniWriteTable, WritesTheFileInItsOwnEncoding) {
  const WriteCase& c = GetParam();
  ASSERT_TRUE(c.error.empty()) << "ini_write_cases.txt line " << c.line << ": " << c.error;
  // A change leaves a file behind in each case, so an absent `after` is a mistake in the table and
  // not an expected result.
  ASSERT_FALSE(c.after.absent) << "ini_write_cases.txt line " << c.line;
  if (!c.before.absent) {
    makeSpeedDirectory();
    writeFile(kSpeedPath, c.before.bytes);
  }
  Driver drv = make(7);
  // The speed word goes in low byte first: 900 is 0x0384, so the bytes are 0x84 and 0x03.
  uint8_t word[2] = {900 & 0xFF, 900 >> 8};
  ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  EXPECT_EQ(hex(readFile(kSpeedPath)), hex(c.after.bytes)) << "before: " << hex(c.before.bytes);
  // The written file reads back, and writing the same value again changes nothing.
  EXPECT_EQ(speedWord(make(7).get()), 900);
  // The key now exists with this value, so this write takes the replace path; a second key line or
  // a changed line ending would show in the comparison below.
  ASSERT_TRUE(pelcod::saveSpeed(7, 900));
  EXPECT_EQ(hex(readFile(kSpeedPath)), hex(c.after.bytes));
}

INSTANTIATE_TEST_SUITE_P(Shared, IniWriteTable,
                         ::testing::ValuesIn(testing_support::loadWriteCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                           return "line" + std::to_string(info.param.line);
                         });

// ---------------------------------------------------------------------------------------------
// Composing the new file text.

class StringSink : public ini::Sink {
 public:
  // Takes a chunk whole or refuses it whole: one that would carry the text past the limit adds
  // nothing. Reaching the limit exactly is still accepted.
  bool write(const char* data, size_t size) override {
    if (failAfter_ >= 0 && static_cast<long>(text.size() + size) > failAfter_) return false;
    text.append(data, size);
    return true;
  }
  void failAfter(long bytes) { failAfter_ = bytes; }
  std::string text;

 private:
  // Negative means no limit; 0 refuses the first byte.
  long failAfter_ = -1;
};

// Returns the whole new file text for one key of the driver's section. A failed write is recorded
// as a test failure, and whatever had reached the sink by then is returned.
std::string compose(const std::string& old, const char* key, const char* value) {
  StringSink sink;
  EXPECT_TRUE(
      ini::writeWithValue(ini::Span{old.data(), old.size()}, "PelcoD_Brastok", key, value, sink));
  return sink.text;
}

TEST(IniWrite, ComposesTheFileAsThePrivateProfileWriteDoes) {
  struct Case {
    const char* what;
    // Both texts are C strings, so a case here cannot hold a zero byte; UTF-16 contents are tested
    // through real files instead.
    const char* before;
    const char* after;
  };
  // Each case sets key 7 to 900. Between them they fix where a new line goes, which line counts as
  // the key, and what is rewritten: line endings throughout, but names and order of the other
  // lines stay.
  const Case cases[] = {
      {"empty file", "", "[PelcoD_Brastok]\r\n7=900\r\n"},
      {"key updated in place", "[PelcoD_Brastok]\r\n6=1\r\n7=20046\r\n8=3\r\n",
       "[PelcoD_Brastok]\r\n6=1\r\n7=900\r\n8=3\r\n"},
      {"key with blanks and quotes replaced whole", "[PelcoD_Brastok]\r\n  7 = \"5\" \r\n",
       "[PelcoD_Brastok]\r\n7=900\r\n"},
      {"new key at the end of its section, before the next one",
       "[PelcoD_Brastok]\r\n8=2\r\n; note\r\n\r\n[Other]\r\nx=1\r\n",
       "[PelcoD_Brastok]\r\n8=2\r\n; note\r\n7=900\r\n\r\n[Other]\r\nx=1\r\n"},
      {"new key in a section holding only its header", "[PelcoD_Brastok]\r\n[Other]\r\n",
       "[PelcoD_Brastok]\r\n7=900\r\n[Other]\r\n"},
      {"new section at the end of the file", "[Other]\r\n7=1\r\n",
       "[Other]\r\n7=1\r\n[PelcoD_Brastok]\r\n7=900\r\n"},
      {"last line without an ending", "[Other]\r\nx=1",
       "[Other]\r\nx=1\r\n[PelcoD_Brastok]\r\n7=900\r\n"},
      {"LF and CR endings become CRLF", "[Other]\nx=1\ry=2\n[PelcoD_Brastok]\n7=1\n",
       "[Other]\r\nx=1\r\ny=2\r\n[PelcoD_Brastok]\r\n7=900\r\n"},
      {"section name matched without regard to case, its header kept",
       "[pelcod_BRASTOK]\r\n7=1\r\n", "[pelcod_BRASTOK]\r\n7=900\r\n"},
      {"first of duplicate keys updated", "[PelcoD_Brastok]\r\n7=1\r\n7=2\r\n",
       "[PelcoD_Brastok]\r\n7=900\r\n7=2\r\n"},
      {"only the first section of the name is used",
       "[PelcoD_Brastok]\r\n8=1\r\n[Other]\r\n[PelcoD_Brastok]\r\n7=5\r\n",
       "[PelcoD_Brastok]\r\n8=1\r\n7=900\r\n[Other]\r\n[PelcoD_Brastok]\r\n7=5\r\n"},
      {"a commented-out key is not the key", "[PelcoD_Brastok]\r\n;7=1\r\n",
       "[PelcoD_Brastok]\r\n;7=1\r\n7=900\r\n"},
      {"longer keys that contain the key are not the key", "[PelcoD_Brastok]\r\n17=1\r\n70=2\r\n",
       "[PelcoD_Brastok]\r\n17=1\r\n70=2\r\n7=900\r\n"},
  };
  for (const Case& c : cases) {
    const std::string after = compose(c.before, "7", "900");
    EXPECT_EQ(after, c.after) << c.what << "\n got " << hex(after);
    // What was written reads back as the new value.
    ini::Span value;
    // Reading back with the parser catches a text that looks right but whose key would not be
    // found, for example one placed in the wrong section.
    ASSERT_TRUE(
        ini::findValue(ini::Span{after.data(), after.size()}, "PelcoD_Brastok", "7", &value))
        << c.what;
    EXPECT_EQ(std::string(value.data, value.size), "900") << c.what;
  }
}

// The full output would be 39 bytes: 14 for the first section, 18 for the driver's header and 7
// for `7=900` with its ending. The limits therefore stop the write at its start, in the first
// header, in the second header and inside the changed line, and each must be reported.
TEST(IniWrite, AFailingSinkFailsTheWrite) {
  const std::string old = "[Other]\r\nx=1\r\n[PelcoD_Brastok]\r\n7=1\r\n";
  for (long limit : {0L, 5L, 20L, 35L}) {
    StringSink sink;
    sink.failAfter(limit);
    EXPECT_FALSE(
        ini::writeWithValue(ini::Span{old.data(), old.size()}, "PelcoD_Brastok", "7", "900", sink))
        << "sink failing after " << limit << " bytes";
  }
}

// ---------------------------------------------------------------------------------------------
// The file itself, written by speed changes.

TEST_F(SpeedFile, ChangeKeepsEverythingElseInTheFileByteForByte) {
  makeSpeedDirectory();
  // The neighbours are chosen to catch careless rewriting: the same key 7 in another section, a
  // comment after a value, a tab before a name, and bytes in the last line that are not valid
  // UTF-8 and must be copied as they are.
  const std::string before =
      "; settings of the PTZ drivers\r\n"
      "[OtherDriver]\r\n"
      "7=111\r\n"
      "Mode = fast ; comment after a value\r\n"
      "\r\n"
      "[PelcoD_Brastok]\r\n"
      "; cameras of the north gate\r\n"
      "12=4000\r\n"
      "7=20046\r\n"
      "\t99 = 1\r\n"
      "[Tail]\r\n"
      "z=\x80\xFF\r\n";
  writeFile(kSpeedPath, before);

  Driver drv = make(7);
  // Low byte first: 0x2010 is 8208.
  uint8_t word[2] = {0x10, 0x20};
  ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  std::string expected = before;
  // The search text includes the old value, so it passes over `7=111` in the other section.
  expected.replace(expected.find("7=20046"), 7, "7=8208");
  EXPECT_EQ(hex(readFile(kSpeedPath)), hex(expected));

  // A new camera's key goes at the end of the section, before [Tail].
  Driver other = make(1234567);
  uint8_t word2[2] = {1, 0};
  ASSERT_EQ(other->Control(PTZ_SET_SPEED, word2, 0), PTZ_OK);
  expected.insert(expected.find("[Tail]"), "1234567=1\r\n");
  EXPECT_EQ(hex(readFile(kSpeedPath)), hex(expected));

  // The written file reads back: both cameras and the neighbour's keys.
  EXPECT_EQ(speedWord(make(7).get()), 8208);
  EXPECT_EQ(speedWord(make(1234567).get()), 1);
  EXPECT_EQ(speedWord(make(12).get()), 4000);
  EXPECT_EQ(speedWord(make(99).get()), 1);
  // 111 occurs in the file as a value of the other section, not as a key, so this camera has
  // nothing stored.
  EXPECT_EQ(speedWord(make(111).get()), pelcod::kDefaultSpeed);
}

TEST_F(SpeedFile, ChangeCreatesTheMissingDirectory) {
  ASSERT_FALSE(isDirectory("ini"));
  Driver drv = make(7);
  EXPECT_EQ(speedWord(drv.get()), pelcod::kDefaultSpeed);
  EXPECT_FALSE(isDirectory("ini")) << "reading must not create the directory";

  const mode_t previous = umask(0);  // so the mode the module asks for shows unmasked
  // 50 + 60 * 256 = 15410, the number expected in the file below.
  uint8_t word[2] = {50, 60};
  const int32_t result = drv->Control(PTZ_SET_SPEED, word, 0);
  // Put back before the assertion, which leaves the test when it fails; the mask belongs to the
  // whole process and would otherwise stay 0 for later tests.
  umask(previous);
  ASSERT_EQ(result, PTZ_OK);

  mode_t mode = 0;
  ASSERT_TRUE(isDirectory("ini", &mode));
  EXPECT_EQ(mode, 0755u);
  EXPECT_EQ(readFile(kSpeedPath), "[PelcoD_Brastok]\r\n7=15410\r\n");
  EXPECT_EQ(speedWord(make(7).get()), 15410);
}

// The speed change reports success and applies to the running movement even though nothing can be
// stored. The failure to store shows through saveSpeed alone.
TEST_F(SpeedFile, ChangeThatCannotBeStoredStillTakesEffect) {
  // A plain file where the directory belongs: the value cannot be stored.
  writeFile("ini", "not a directory");
  Driver drv = make(7);
  drv->SetLink(1, 1, 0);
  ASSERT_EQ(drv->Control(PTZ_LEFT, nullptr, 0), PTZ_OK);
  uint8_t word[2] = {100, 100};
  EXPECT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  EXPECT_EQ(speedWord(drv.get()), 0x6464);
  // Must stay an assertion, since the next line indexes the third frame.
  ASSERT_EQ(transport.count(), 3u);
  // Both speed bytes of 100 go out as 3F. The last byte is the sum of the five after FF: 01 + 00 +
  // 04 + 3F + 3F = 83.
  EXPECT_EQ(hex(transport.frames()[2].bytes), "FF 01 00 04 3F 3F 83");
  EXPECT_EQ(readFile("ini"), "not a directory");
  EXPECT_FALSE(pelcod::saveSpeed(7, 1));
}

TEST_F(SpeedFile, AUtf16FileKeepsEveryOtherLineUnitForUnit) {
  // What Windows keeps of a "Unicode" file beside the changed key: every other line as it was
  // (blank lines, blanks around names and values, comments), in the file's own byte order.
  const std::string before =
      "; r\xC3\xA9glages \xE6\x91\x84\xE5\x83\x8F \xF0\x9F\x93\xB7\r\n"
      "\r\n"
      "[PelcoD_Brastok]\r\n"
      "  12 = 4000 ; note\r\n"
      "7=20046\r\n"
      "\r\n"
      "[Tail]\r\n"
      "z=\xC3\xBF\r\n";
  std::string expected = before;
  expected.replace(expected.find("7=20046"), 7, "7=900");
  // The match starts at the blank line's own ending, so the new key is expected right after
  // `7=900` and the blank line stays between it and `[Tail]`.
  expected.insert(expected.find("\r\n[Tail]"), "1234567=1\r\n");
  makeSpeedDirectory();
  for (bool bigEndian : {false, true}) {
    std::string beforeBytes, expectedBytes;
    // The comment line mixes characters of two, three and four UTF-8 bytes. The last kind lies
    // above U+FFFF and takes two UTF-16 units, which must both survive in either byte order.
    ASSERT_TRUE(testing_support::encodeUtf16(before, bigEndian, &beforeBytes));
    ASSERT_TRUE(testing_support::encodeUtf16(expected, bigEndian, &expectedBytes));
    // Each round starts from the original content again, so the second byte order does not build
    // on the first one's result.
    writeFile(kSpeedPath, beforeBytes);
    // The stored text is `4000 ; note` with blanks around the equals sign; the number ends where
    // the digits do.
    EXPECT_EQ(speedWord(make(12).get()), 4000);
    Driver drv = make(7);
    uint8_t word[2] = {900 & 0xFF, 900 >> 8};
    ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
    ASSERT_TRUE(pelcod::saveSpeed(1234567, 1));
    EXPECT_EQ(hex(readFile(kSpeedPath)), hex(expectedBytes)) << (bigEndian ? "BE" : "LE");
    EXPECT_EQ(speedWord(make(7).get()), 900);
    EXPECT_EQ(speedWord(make(1234567).get()), 1);
    EXPECT_EQ(speedWord(make(12).get()), 4000);
  }
}

// ---------------------------------------------------------------------------------------------
// A settings file reached through symbolic links (one file shared by several installations):
// writes go to the file the links lead to, and the links stay.

namespace fs = std::filesystem;

struct Link {
  const char* path;
  const char* leadsTo;  // "@" stands for the working directory's absolute path
};

// One layout of directories and links. `ini/PTZ.ini` must lead to `target`, by way of a file link,
// a directory link or several in a row.
struct LinkCase {
  const char* what;
  // Created in this order by mkdir, which makes no parents, so `shared` has to come before
  // `shared/v2`. Their listings are also compared before and after the write.
  std::vector<const char*> directories;
  std::vector<Link> links;
  const char* target;  // the regular file the links end at
  // When false the link dangles, and the write has to create the file at its far end.
  bool targetExists;
};

// Used both to create a link and to check it afterwards, so the two agree. With a working
// directory of /a, `@/shared/PTZ.ini` becomes `/a/shared/PTZ.ini`; other texts are returned
// unchanged.
std::string linkText(const Link& link, const std::string& cwd) {
  std::string text = link.leadsTo;
  if (!text.empty() && text[0] == '@') text = cwd + text.substr(1);
  return text;
}

// The names in `dir`, sorted.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list, not an exception, because the error
  // code is passed in.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, error)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified, and the lists are compared element by element.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SpeedFile, WriteThroughSymbolicLinksReplacesTheFileTheyLeadTo) {
  const LinkCase cases[] = {
      {"a relative link",
       {"ini", "shared"},
       {{"ini/PTZ.ini", "../shared/PTZ.ini"}},
       "shared/PTZ.ini",
       true},
      {"an absolute link",
       {"ini", "shared"},
       {{"ini/PTZ.ini", "@/shared/PTZ.ini"}},
       "shared/PTZ.ini",
       true},
      {"a chain of links, each relative to its own directory",
       {"ini", "shared", "shared/v2"},
       {{"ini/PTZ.ini", "../shared/current.ini"}, {"shared/current.ini", "v2/PTZ.ini"}},
       "shared/v2/PTZ.ini",
       true},
      {"a link to a file not there yet",
       {"ini", "shared"},
       {{"ini/PTZ.ini", "../shared/PTZ.ini"}},
       "shared/PTZ.ini",
       false},
      {"a link through a linked directory",
       {"ini", "shared"},
       {{"alias", "shared"}, {"ini/PTZ.ini", "../alias/PTZ.ini"}},
       "shared/PTZ.ini",
       true},
      {"the directory itself a link", {"shared"}, {{"ini", "shared"}}, "shared/PTZ.ini", true},
  };
  const std::string before = "[PelcoD_Brastok]\r\n5=300\r\n";
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A working directory for each case, as the cases reuse the names `ini` and `shared`.
    testing_support::ScratchWorkingDir scratch;
    const std::string cwd = scratch.path();
    for (const char* dir : c.directories) ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
    if (c.targetExists) {
      writeFile(c.target, before);
      // Differs from the 0644 that a newly created file commonly gets, so a replacement that did
      // not copy the old mode would show.
      ASSERT_EQ(chmod(c.target, 0640), 0);
    }
    for (const Link& link : c.links) fs::create_symlink(linkText(link, cwd), link.path);
    // Taken after the links are made and before the write, so that any extra name found later
    // comes from the write.
    std::map<std::string, std::vector<std::string>> listed;
    for (const char* dir : c.directories) listed[dir] = entries(dir);

    Driver drv = make(7);
    uint8_t word[2] = {900 & 0xFF, 900 >> 8};
    ASSERT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);

    for (const Link& link : c.links) {
      // Renaming a new file onto the link's own path would leave a regular file here and cut the
      // installation off from the shared one.
      EXPECT_TRUE(fs::is_symlink(link.path)) << link.path << " is no longer a link";
      std::error_code error;
      EXPECT_EQ(fs::read_symlink(link.path, error).string(), linkText(link, cwd)) << link.path;
    }
    struct stat info;
    // lstat does not follow links, so the target itself has to be a regular file.
    ASSERT_EQ(lstat(c.target, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    if (c.targetExists) {
      EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file's mode is kept";
      EXPECT_EQ(readFile(c.target), before + "7=900\r\n");
    } else {
      EXPECT_EQ(readFile(c.target), "[PelcoD_Brastok]\r\n7=900\r\n");
    }
    // No temporary file is left anywhere, and nothing else appeared beside the links.
    const std::string created = fs::path(c.target).filename().string();
    for (auto& [dir, names] : listed) {
      // A target that was missing is the one new name allowed, and just in its own directory:
      // `shared` gains `PTZ.ini`, while the list for `ini` must stay as it was.
      if (!c.targetExists && fs::path(c.target).parent_path() == dir) {
        names.push_back(created);
        std::sort(names.begin(), names.end());
      }
      EXPECT_EQ(entries(dir), names) << dir;
    }
    EXPECT_EQ(speedWord(make(7).get()), 900);
    if (c.targetExists) {
      EXPECT_EQ(speedWord(make(5).get()), 300);
    }
  }
}

TEST_F(SpeedFile, ALinkThatLeadsToItselfIsNotWritten) {
  makeSpeedDirectory();
  // A relative link is resolved from its own directory, so `PTZ.ini` inside `ini` names itself and
  // opening it fails.
  fs::create_symlink("PTZ.ini", kSpeedPath);
  Driver drv = make(7);
  EXPECT_EQ(speedWord(drv.get()), pelcod::kDefaultSpeed);
  uint8_t word[2] = {1, 2};
  EXPECT_EQ(drv->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  EXPECT_FALSE(pelcod::saveSpeed(7, 1));
  EXPECT_TRUE(fs::is_symlink(kSpeedPath));
  // The refused write must not leave a temporary file beside the link.
  EXPECT_EQ(entries("ini"), std::vector<std::string>{"PTZ.ini"});
}

TEST_F(SpeedFile, AFifoInTheFilesPlaceIsNeitherReadNorWritten) {
  // Opening a FIFO for reading waits for a writer; the host's thread must not.
  makeSpeedDirectory();
  ASSERT_EQ(mkfifo(kSpeedPath, 0644), 0);
  // Making the object reads the speed, so a blocking open would show as a test that hangs here,
  // not as a failed expectation.
  Driver drv = make(7);
  EXPECT_EQ(speedWord(drv.get()), pelcod::kDefaultSpeed);
  EXPECT_FALSE(pelcod::saveSpeed(7, 1));
  struct stat info;
  ASSERT_EQ(lstat(kSpeedPath, &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SpeedFile, KeysAreTheIdentifiersInPlainDecimal) {
  // Above the signed 64-bit range: a signed conversion would write the key as -1.
  Driver largest = make(UINT64_MAX);
  uint8_t word[2] = {1, 2};
  ASSERT_EQ(largest->Control(PTZ_SET_SPEED, word, 0), PTZ_OK);
  EXPECT_EQ(readFile(kSpeedPath), "[PelcoD_Brastok]\r\n18446744073709551615=513\r\n");

  // Zero must give the one-digit key `0`, not an empty name. Being new, it is added after the
  // existing key.
  Driver zero = make(0);
  uint8_t word2[2] = {3, 4};
  ASSERT_EQ(zero->Control(PTZ_SET_SPEED, word2, 0), PTZ_OK);
  EXPECT_EQ(readFile(kSpeedPath), "[PelcoD_Brastok]\r\n18446744073709551615=513\r\n0=1027\r\n");

  // Also beyond the signed range, and full of zeros, so a conversion that lost trailing or inner
  // zeros would show.
  Driver ten = make(10000000000000000000ull);
  uint8_t word3[2] = {0xFF, 0xFF};
  ASSERT_EQ(ten->Control(PTZ_SET_SPEED, word3, 0), PTZ_OK);
  EXPECT_EQ(
      readFile(kSpeedPath),
      "[PelcoD_Brastok]\r\n18446744073709551615=513\r\n0=1027\r\n10000000000000000000=65535\r\n");

  EXPECT_EQ(speedWord(make(UINT64_MAX).get()), 513);
  EXPECT_EQ(speedWord(make(0).get()), 1027);
  EXPECT_EQ(speedWord(make(10000000000000000000ull).get()), 65535);
  // 1 is the first digit of two stored keys, so a match on a mere prefix would return a wrong
  // speed here.
  EXPECT_EQ(speedWord(make(1).get()), pelcod::kDefaultSpeed);
}

TEST_F(SpeedFile, FreshObjectHasTheDefaultSpeed) {
  Driver drv = make(31);
  EXPECT_EQ(speedWord(drv.get()), 20046);
  // 20046 is 0x4E4E, which is 78 in both the low and the high byte.
  EXPECT_EQ(testing_support::impl(drv)->speed.load(), 0x4E4E);
  // The host gets the address of the live field, not of a copy, so what it writes there changes
  // this object's speed.
  EXPECT_EQ(drv->GetParamPtr(PTZ_PARAM_SPEED, 0),
            static_cast<void*>(&testing_support::impl(drv)->speed));
}

TEST_F(SpeedFile, AStoredValueAbove65535KeepsItsLow16Bits) {
  makeSpeedDirectory();
  writeFile(kSpeedPath, "[PelcoD_Brastok]\r\n7=70000\r\n8=131071\r\n");
  // The value wraps and is not clamped: 70000 - 65536 = 4464, and 131071 is 0x1FFFF, which leaves
  // 0xFFFF.
  EXPECT_EQ(speedWord(make(7).get()), 70000 & 0xFFFF);
  EXPECT_EQ(speedWord(make(8).get()), 0xFFFF);
}

// Two objects for one identifier are separate. They meet in the file alone, which is read when an
// object is made and written on a speed change, so neither sees the other's change while it lives.
TEST_F(SpeedFile, ObjectsOfOneCameraShareTheStoredSpeedOnly) {
  Driver a = make(9);
  Driver b = make(9);
  ASSERT_NE(a.get(), b.get());
  uint8_t slow[2] = {1, 1};
  ASSERT_EQ(a->Control(PTZ_SET_SPEED, slow, 0), PTZ_OK);
  // A living object read its speed when it was made.
  EXPECT_EQ(speedWord(b.get()), pelcod::kDefaultSpeed);
  // An object made after the change does pick it up: 1 + 1 * 256 = 257.
  EXPECT_EQ(speedWord(make(9).get()), 257);

  uint8_t fast[2] = {2, 2};
  ASSERT_EQ(b->Control(PTZ_SET_SPEED, fast, 0), PTZ_OK);
  EXPECT_EQ(speedWord(a.get()), 257);
  EXPECT_EQ(readFile(kSpeedPath), "[PelcoD_Brastok]\r\n9=514\r\n");  // the last write wins
  EXPECT_EQ(speedWord(make(9).get()), 514);
}

TEST_F(SpeedFile, ASpeedWrittenThroughThePointerIsNotStored) {
  Driver drv = make(11);
  drv->SetLink(2, 1, 0);
  // Writes the word directly, without a Control call: low byte 0x0A, high byte 0x64.
  testing_support::setSpeedWord(drv.get(), 0x640A);
  ASSERT_EQ(drv->Control(PTZ_UP_LEFT, nullptr, 0), PTZ_OK);
  // The movement uses the new word at once: 0x0A goes out as 07 and 0x64 as 3F, with the closing
  // sum 01 + 00 + 0C + 07 + 3F = 53.
  EXPECT_EQ(hex(transport.frames()[0].bytes), "FF 01 00 0C 07 3F 53");
  // A stored speed would have created the directory, so its absence shows that nothing was
  // written.
  EXPECT_FALSE(isDirectory("ini"));
  EXPECT_EQ(speedWord(make(11).get()), pelcod::kDefaultSpeed);
}

}  // namespace
