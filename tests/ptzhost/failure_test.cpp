// Exit status and messages a script can trust, on a real line (the simulator's
// pseudo-terminal): a line that goes away, a script with a mistake.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "simulated_camera.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::jsonText;
using tools_testing::kStop;
using namespace std::chrono_literals;

using HostFailure = tools_testing::SimulatedCamera;

TEST_F(HostFailure, ALineThatGoesAwayIsReportedOnceAndFailsTheRun) {
  std::unique_ptr<ChildProcess> host = startHost({"--json", "left", "wait", "2", "right"});
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 10s));
  // The far end closes: the host's end of the pseudo-terminal is hung up.
  sim_->signal(SIGKILL);
  sim_->wait(10s);

  const std::optional<int> status = host->wait(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string errors = host->errors();
  EXPECT_EQ(errors.rfind("ptzhost: write to " + pty_ + " failed: ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

  // Every frame is accounted for: the pan went out; the next pan and the final stop, which is
  // still attempted, did not.
  std::istringstream out(host->remainingOutput());
  std::vector<std::pair<std::string, std::string>> frames;  // hex, written
  for (std::string line; std::getline(out, line);) {
    if (jsonText(line, "event") != "frame") continue;
    const bool written = line.find("\"written\":true") != std::string::npos;
    frames.emplace_back(jsonText(line, "hex").value_or(""), written ? "written" : "not written");
  }
  EXPECT_EQ(frames, (std::vector<std::pair<std::string, std::string>>{
                        {"FF 01 00 04 31 31 67", "written"},
                        {"FF 01 00 02 31 31 65", "not written"},
                        {kStop, "not written"}}));
}

TEST_F(HostFailure, AScriptWithABadLineRunsTheRestAndFails) {
  std::unique_ptr<ChildProcess> host = startHost({}, "up\nstop\n# look around\nlfet\nleft\nstop\n");
  EXPECT_EQ(host->wait(10s), 1);
  EXPECT_EQ(host->errors(), "ptzhost: line 4: unknown command 'lfet' (try help)\n");
  stopSimulator();
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{"FF 01 00 08 31 31 6B", kStop,
                                                     "FF 01 00 04 31 31 67", kStop}));
}

struct StoreCase {
  const char* name;
  std::function<void(const std::filesystem::path& dir)> prepare;
  const char* warning;
};

TEST_F(HostFailure, ASpeedTheModuleCouldNotStoreIsSaidOnceAndFailsTheRun) {
  namespace fs = std::filesystem;
  const StoreCase cases[] = {
      {"ini is a file", [](const fs::path& dir) { std::ofstream(dir / "ini") << "x"; },
       "ini is not a directory"},
      {"ini a link into a missing folder",
       [](const fs::path& dir) { fs::create_directory_symlink(dir / "gone" / "ini", dir / "ini"); },
       "the directory ini cannot be made here"},
      {"ini/PTZ.ini a link into a missing folder",
       [](const fs::path& dir) {
         fs::create_directories(dir / "ini");
         fs::create_symlink(dir / "gone" / "PTZ.ini", dir / "ini" / "PTZ.ini");
       },
       "ini/PTZ.ini is a link into a folder that does not exist"},
      {"a folder at the settings file's place",
       [](const fs::path& dir) { fs::create_directories(dir / "ini" / "PTZ.ini"); },
       "ini/PTZ.ini is not a file"},
      // The store is read back: a failure only the module meets (here a file past the size it
      // reads or rewrites, sparse so that it costs no disk; a full disk alike) is still found.
      {"a settings file beyond the size bound",
       [](const fs::path& dir) {
         fs::create_directories(dir / "ini");
         std::ofstream(dir / "ini" / "PTZ.ini") << "";
         fs::resize_file(dir / "ini" / "PTZ.ini", std::uintmax_t{65} << 20);
       },
       "the module could not write it"},
      // The superuser writes there all the same: this case tells only under another user.
      {"a read-only settings folder",
       [](const fs::path& dir) {
         fs::create_directories(dir / "ini");
         fs::permissions(dir / "ini", fs::perms::owner_read | fs::perms::owner_exec);
       },
       "the directory ini is not writable"},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() == 0 && std::string(c.name) == "a read-only settings folder") continue;
    const fs::path ini = fs::path(dir_.path()) / "ini";
    if (fs::is_directory(ini)) fs::permissions(ini, fs::perms::owner_all);
    fs::remove_all(ini);
    c.prepare(dir_.path());
    std::unique_ptr<ChildProcess> host = startHost({"speed", "10", "10", "speed", "20", "20"});
    EXPECT_EQ(host->wait(10s), 1) << host->errors();
    EXPECT_EQ(host->errors(), std::string("ptzhost: the speed is not stored in ./ini/PTZ.ini: ") +
                                  c.warning + "\n");
  }
}

}  // namespace
