// Which module a tool loads without being told: the one installed beside it; --module always
// wins. No other place is looked at.
#include "core/module_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "child_process.h"
#include "core/session.h"

namespace {

using ptztools::ModuleLocation;
using Source = ModuleLocation::Source;

// An installed tree (prefix/bin, prefix/lib), with or without its module.
class ModuleLocationTest : public ::testing::Test {
 protected:
  // mkdir makes one level at a time, so each parent comes before its children in the list.
  void SetUp() override {
    for (const char* dir : {"/prefix", "/prefix/bin", "/prefix/lib"}) {
      ASSERT_EQ(mkdir((scratch_.path() + dir).c_str(), 0755), 0) << dir;
    }
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // search starts.
  void place(const std::string& path) { std::ofstream(path) << "module"; }

  // Must stay ahead of the two paths below: members are initialised in declaration order, and both
  // are built from its path.
  tools_testing::ScratchDir scratch_;
  const std::string programDir_ = scratch_.path() + "/prefix/bin";
  const std::string installed_ = scratch_.path() + "/prefix/lib/PelcoD_Brastok.so";
};

struct LocationCase {
  const char* name;
  bool installedExists;
  const char* requested;
  Source source;
};

TEST_F(ModuleLocationTest, ChoosesTheOptionThenTheInstalledModule) {
  const LocationCase cases[] = {
      {"the option wins", true, "/elsewhere/module.so", Source::Option},
      {"the option is taken even when its file is missing (the loader says so)", false,
       "/elsewhere/module.so", Source::Option},
      {"else the installed one", true, "", Source::Installed},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one tree, so a module placed by an earlier row has to go before the next one
    // sets its own state.
    std::remove(installed_.c_str());
    if (c.installedExists) place(installed_);
    const ptztools::Parsed<ModuleLocation> found =
        ptztools::locateModule(c.requested, "ptzhost", programDir_, "../lib/PelcoD_Brastok.so");
    ASSERT_EQ(found.error, "");
    const ModuleLocation& location = found.value;
    EXPECT_EQ(location.source, c.source);
    // "../lib" is resolved against the program's directory: prefix/bin plus "../lib" is expected
    // as prefix/lib, with no ".." left in it.
    EXPECT_EQ(location.path, c.source == Source::Option ? std::string(c.requested) : installed_)
        << "the path as a person would write it";
  }
}

// With an empty program directory there is no place to name, so the path is expected only when the
// directory is known; the message mentions the option in both runs.
TEST_F(ModuleLocationTest, NoModuleBesideTheProgramNamesThePlaceAndTheWayOut) {
  for (const bool placeKnown : {true, false}) {
    const ptztools::Parsed<ModuleLocation> found = ptztools::locateModule(
        "", "ptzhost", placeKnown ? programDir_ : "", "../lib/PelcoD_Brastok.so");
    const std::string& message = found.error;
    if (placeKnown) {
      EXPECT_NE(message.find(installed_), std::string::npos) << message;
    }
    EXPECT_NE(message.find("--module"), std::string::npos) << message;
  }
}

}  // namespace
