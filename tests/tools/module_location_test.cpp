// Which module ptzhost loads without being told: the one installed beside it, else the build's;
// --module always wins.
#include "ptzhost/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "child_process.h"
#include "core/session.h"

namespace {

using ptzhost::ModuleLocation;
using Source = ModuleLocation::Source;

// An installed tree (prefix/bin, prefix/lib) and a build tree side by side, each with or
// without its module.
class ModuleLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come before their children, since mkdir creates one level at a time.
    for (const char* dir : {"/prefix", "/prefix/bin", "/prefix/lib", "/build"}) {
      ASSERT_EQ(mkdir((scratch_.path() + dir).c_str(), 0755), 0) << dir;
    }
  }
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the lookup runs.
  void place(const std::string& path) { std::ofstream(path) << "module"; }

  // Declared first because the three paths below are built from it when the fixture is
  // constructed.
  tools_testing::ScratchDir scratch_;
  const std::string programDir_ = scratch_.path() + "/prefix/bin";
  const std::string installed_ = scratch_.path() + "/prefix/lib/PelcoD_Brastok.so";
  const std::string built_ = scratch_.path() + "/build/PelcoD_Brastok.so";
};

// One row of the table: what exists on disk, what the caller knows and asks for, and the source
// that must win. An empty `requested` means that no option was given.
struct LocationCase {
  const char* name;
  bool installedExists;
  bool builtExists;
  bool programDirKnown;
  const char* requested;
  Source source;
};

TEST_F(ModuleLocationTest, ChoosesTheOptionThenTheInstalledModuleThenTheBuilds) {
  const LocationCase cases[] = {
      {"the option wins over both", true, true, true, "/elsewhere/module.so", Source::Option},
      {"the option is taken even when its file is missing (the loader says so)", false, false, true,
       "/elsewhere/module.so", Source::Option},
      {"the installed one wins over the build's", true, true, true, "", Source::Installed},
      {"the build's when none is installed", false, true, true, "", Source::Build},
      {"the build's when the program's place is unknown", true, true, false, "", Source::Build},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one scratch directory, so the files of the row before are removed first. The
    // result is ignored because there may be nothing to remove.
    std::remove(installed_.c_str());
    std::remove(built_.c_str());
    if (c.installedExists) place(installed_);
    if (c.builtExists) place(built_);
    // The third argument is relative to the program's directory: from prefix/bin it leads to
    // prefix/lib. An empty directory stands for an unknown one, and the build's module is then
    // chosen even though an installed file exists.
    const ptztools::Parsed<ModuleLocation> found = ptzhost::locateModule(
        c.requested, c.programDirKnown ? programDir_ : "", "../lib/PelcoD_Brastok.so", built_);
    // A failure here leaves the whole test, so the rows after it do not run.
    ASSERT_EQ(found.error, "");
    const ModuleLocation& location = found.value;
    EXPECT_EQ(location.source, c.source);
    switch (c.source) {
      case Source::Option:
        EXPECT_EQ(location.path, c.requested);
        break;
      case Source::Installed:
        // `installed_` is spelled without "..", so a path merely joined as prefix/bin/../lib would
        // fail although it names the same file.
        EXPECT_EQ(location.path, installed_) << "the path as a person would write it";
        break;
      case Source::Build:
        EXPECT_EQ(location.path, built_);
        break;
    }
  }
}

TEST_F(ModuleLocationTest, NoModuleAnywhereNamesBothPlacesAndTheWayOut) {
  // The fixture is new for each test and nothing has been placed, so both lookups miss and, with
  // no option given, only an error can come back.
  const ptztools::Parsed<ModuleLocation> found =
      ptzhost::locateModule("", programDir_, "../lib/PelcoD_Brastok.so", built_);
  const std::string& message = found.error;
  // The message too must give the installed path in its short form, without "..".
  EXPECT_NE(message.find(installed_), std::string::npos) << message;
  EXPECT_NE(message.find(built_), std::string::npos) << message;
  EXPECT_NE(message.find("--module"), std::string::npos) << message;
}

}  // namespace
