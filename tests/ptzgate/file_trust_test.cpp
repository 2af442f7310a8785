#include "ptzgate/file_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "scratch_dir.h"

namespace {

using namespace ptzgate;

TEST(FileTrust, AFolderOthersMayWriteIsRefusedAndAPrivateOneTaken) {
  testing_support::ScratchDir dir;
  const std::string folder = dir.path() + "/state";
  EXPECT_EQ(untrustedFolder(folder), "");  // not there yet: the module makes it
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    mode_t mode;
    std::string problem;
  } cases[] = {
      {0700, ""},
      {0755, ""},
      {0775, "is writable by its group"},
      {0757, "is writable by every user"},
      {01777, "is writable by every user"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(untrustedFolder(folder), c.problem) << std::oct << c.mode;
  }
  // A link is judged by the folder it leads to.
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_EQ(untrustedFolder(link), "is writable by every user");
  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_EQ(untrustedFolder(file), "is not a folder");
}

TEST(FileTrust, AFolderOfAnotherUserIsRefusedAndRootsIsTaken) {
  EXPECT_EQ(untrustedFolder("/"), "");
  testing_support::ScratchDir dir;
  std::string other = dir.path() + "/theirs";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(other.c_str(), 4242, 4242), 0);
  } else {
    // Without the right to give a folder away: one that a system service owns, if any.
    other.clear();
    for (const char* candidate : {"/var/lib/postgresql", "/var/lib/mosquitto", "/var/cache/man"}) {
      struct stat st {};
      if (stat(candidate, &st) == 0 && st.st_uid != 0 && st.st_uid != geteuid()) other = candidate;
    }
    if (other.empty()) GTEST_SKIP() << "no folder of another user to try";
  }
  EXPECT_NE(untrustedFolder(other).find("is owned by user"), std::string::npos)
      << untrustedFolder(other);
}

TEST(FileTrust, AFileOthersMayReadIsNamedWithItsMode) {
  testing_support::ScratchDir dir;
  const std::string file = dir.path() + "/gate.json";
  std::ofstream(file) << "{}";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(readableByOthers(file), "");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(readableByOthers(file), "mode 0640");
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  EXPECT_EQ(readableByOthers(file), "mode 0604");
}

}  // namespace
