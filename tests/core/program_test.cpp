// The shape every tool's main shares, as a user meets it: an answer that cannot be written (a
// full disk, stdout closed) is a failure with a line that says so, never a silent exit 0.
#include <gtest/gtest.h>

#include "child_process.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::ScratchDir;
using namespace std::chrono_literals;

TEST(ToolShape, AnAnswerThatCannotBeWrittenFails) {
  const std::pair<const char*, const char*> cases[] = {
      {PTZHOST_PATH, "--help"},
      {PTZHOST_PATH, "--version"},
      {PTZSIM_PATH, "--help"},
      {PTZSIM_PATH, "--version"},
  };
  // A full disk fails the write; a closed descriptor is put on /dev/null at start, where the
  // write succeeds but nobody reads it.
  const char* redirects[] = {">/dev/full", ">&-"};
  for (const auto& [program, option] : cases) {
    for (const char* redirect : redirects) {
      const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
      SCOPED_TRACE(name + " " + option + " " + redirect);
      ScratchDir dir;
      ChildProcess tool(
          {"/bin/sh", "-c", std::string("exec \"$0\" \"$1\" ") + redirect, program, option},
          dir.path());
      EXPECT_EQ(tool.wait(10s), 1);
      EXPECT_NE(tool.errors().find(name + ": standard output cannot be written\n"),
                std::string::npos)
          << tool.errors();
    }
  }
}

}  // namespace
