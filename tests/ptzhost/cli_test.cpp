// ptzhost's command line as a user or a script meets it: dry runs, faults and their exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "child_process.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::ScratchDir;
using namespace std::chrono_literals;

struct HostRun {
  int status;
  std::vector<std::string> frames;  // stdout lines that are frames
  std::string out;
  std::string err;
};

// Runs the host in a fresh directory, after `prepare` has set the directory up; `after` looks
// at it once the host has ended.
HostRun runHostIn(std::vector<std::string> args, const std::string& input,
                  const std::function<void(const std::string& dir)>& prepare,
                  const std::function<void(const std::string& dir)>& after = nullptr) {
  ScratchDir dir;
  if (prepare) prepare(dir.path());
  args.insert(args.begin(), {PTZHOST_PATH, "--module", PTZ_MODULE_PATH});
  ChildProcess host(args, dir.path(), input);
  const std::optional<int> status = host.wait(20s);
  HostRun run{status.value_or(-1), {}, host.remainingOutput(), host.errors()};
  if (after) after(dir.path());
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FF ", 0) == 0) run.frames.push_back(line);
  }
  return run;
}

HostRun runHost(std::vector<std::string> args, const std::string& input = "") {
  return runHostIn(std::move(args), input, nullptr);
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct DryRunCase {
  std::vector<std::string> args;
  std::vector<std::string> frames;  // everything printed, including the stop on exit
};

TEST(HostCommandLine, DryRunPrintsEachFrameWithItsMeaning) {
  const std::string stop = "FF 01 00 00 00 00 01  address 1: stop";
  const DryRunCase cases[] = {
      // A move still in force at the end gets a stop.
      {{"--dry-run", "left"}, {"FF 01 00 04 31 31 67  address 1: pan left 49", stop}},
      // A move in force is stopped before a go-to (a camera that ignores an unknown preset
      // would pan on), and the go-to ends the run where it sent the camera: no stop after it
      // to cut the travel short.
      {{"--dry-run", "--address", "3", "up-left", "goto", "5"},
       {"FF 03 00 0C 31 31 71  address 3: pan left 49, tilt up 49",
        "FF 03 00 00 00 00 03  address 3: stop",
        "FF 03 00 07 00 05 0F  address 3: go to preset 5"}},
      {{"--dry-run", "goto", "5"}, {"FF 01 00 07 00 05 0D  address 1: go to preset 5"}},
      // Presets and auxiliaries leave a lens motion as it is: the zoom still gets its stop.
      {{"--dry-run", "iris-open", "focus-far", "zoom-wide", "set-preset", "9", "function-20"},
       {"FF 01 02 00 00 00 03  address 1: iris open", "FF 01 00 80 00 00 81  address 1: focus far",
        "FF 01 00 40 00 00 41  address 1: zoom wide",
        "FF 01 00 03 00 09 0D  address 1: set preset 9",
        "FF 01 00 0B 00 01 0D  address 1: clear auxiliary 1", stop}},
      // A speed change during a plain move: stop, then the move again at the new speed. The
      // user's stop is the last word.
      {{"--dry-run", "right", "speed", "100", "0", "stop"},
       {"FF 01 00 02 31 31 65  address 1: pan right 49", stop,
        "FF 01 00 02 3F 01 43  address 1: pan right 63", stop}},
      // After function-9 the module's stop would be "set preset 0": a pan still in force gets
      // a plain stop, and nothing else is sent.
      {{"--dry-run", "left", "function-9"},
       {"FF 01 00 04 31 31 67  address 1: pan left 49",
        "FF 01 00 03 00 05 09  address 1: set preset 5", stop}},
      {{"--dry-run", "function-9"}, {"FF 01 00 03 00 05 09  address 1: set preset 5"}},
      {{"--dry-run", "set-preset", "4", "function-17"},
       {"FF 01 00 03 00 04 08  address 1: set preset 4",
        "FF 01 00 03 00 04 08  address 1: set preset 4"}},
      {{"--dry-run", "zoom-tele", "stop"}, {"FF 01 00 20 00 00 21  address 1: zoom tele", stop}},
      // A running tour is stopped at the end, and gets its stop.
      {{"--dry-run", "tour", "1:20:20:9"}, {stop}},
      {{"--dry-run", "tour", "1:20:20:9", "tour-stop"}, {}},
      {{"--dry-run", "quit", "left"}, {}},
      {{"--dry-run"}, {}},  // no commands and empty input: interactive mode at end of input
  };
  for (const DryRunCase& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const HostRun run = runHost(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.frames, c.frames);
    EXPECT_EQ(run.err, "");
  }
}

TEST(HostCommandLine, ReadsOneCommandPerLineAndGoesOnAfterAFault) {
  // Faults are reported with their line number; the lines after them still run, and the exit
  // status says that something failed.
  const HostRun run =
      runHost({"--dry-run"}, "# a script\nup\nbogus 1\n\ngoto 300\nstop\nquit\nleft\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.frames, (std::vector<std::string>{"FF 01 00 08 31 31 6B  address 1: tilt up 49",
                                                  "FF 01 00 00 00 00 01  address 1: stop"}));
  EXPECT_EQ(run.err,
            "ptzhost: line 3: unknown command 'bogus' (try help)\n"
            "ptzhost: line 5: bad preset number for goto '300' (0 to 255)\n");
}

TEST(HostCommandLine, ABadLineIsNotRunAtAllAndAGoodScriptExitsZero) {
  // The good commands before the fault on line 2 are not run either: a line runs whole or not.
  const HostRun bad = runHost({"--dry-run"}, "up\nleft goto 1 lfet\nright\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "ptzhost: line 2: unknown command 'lfet' (try help)\n");
  EXPECT_EQ(bad.frames, (std::vector<std::string>{"FF 01 00 08 31 31 6B  address 1: tilt up 49",
                                                  "FF 01 00 02 31 31 65  address 1: pan right 49",
                                                  "FF 01 00 00 00 00 01  address 1: stop"}));
  const HostRun good = runHost({"--dry-run"}, "up\n# fine\ngoto 1");  // no newline at the end
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.frames.size(), 3u);  // the tilt, its stop before the go-to, the go-to
}

TEST(HostCommandLine, LinesLongerThan4KiBAreRefusedAndQuotedShort) {
  const std::string longLine(1 << 20, 'x');
  const HostRun run = runHost({"--dry-run", "--quiet"}, "up\n" + longLine + "\nleft\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ptzhost: line 2: longer than 4096 bytes, not run: '" + std::string(60, 'x') +
                         "'...\n");

  // 4096 bytes is still a line: it runs.
  std::string fits = "left";
  fits.resize(4096, ' ');
  const HostRun edge = runHost({"--dry-run"}, fits + "\n");
  EXPECT_EQ(edge.status, 0) << edge.err;
  EXPECT_EQ(edge.frames.size(), 2u);  // the pan and its stop
}

TEST(HostCommandLine, DescribesTheModuleAndTheLine) {
  const HostRun run = runHost({"--dry-run", "--camera", "18446744073709551615", "--port", "7"});
  EXPECT_NE(run.out.find("module: PELCO-D,Brastok Pelco-D protocol(2400bps)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2400 8N1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("camera: id 18446744073709551615, port 7, address 1"), std::string::npos)
      << run.out;
}

// Without --module the host built here loads the module beside it as an installed one would
// (the build tree is laid out as an install), and says so; --version names the same one.
TEST(HostCommandLine, LoadsTheModuleBesideItWhenNoneIsNamed) {
  const std::string loaded = "module: PELCO-D,Brastok Pelco-D protocol(2400bps) (" +
                             std::string(PTZ_MODULE_PATH) + ", installed beside ptzhost)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PTZHOST_PATH, "--dry-run", "left"},
        std::vector<std::string>{PTZHOST_PATH, "--version"}}) {
    SCOPED_TRACE(args[1]);
    ScratchDir dir;
    ChildProcess host(args, dir.path());
    EXPECT_EQ(host.wait(20s), std::optional<int>(0));
    const std::string out = host.remainingOutput();
    EXPECT_NE(out.find(loaded), std::string::npos) << out << host.errors();
  }
}

TEST(HostCommandLine, JsonGivesOneObjectPerLine) {
  const HostRun run = runHost({"--dry-run", "--json", "goto", "4"});
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::vector<std::string> objects;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    objects.push_back(line);
  }
  ASSERT_EQ(objects.size(), 2u);  // start, goto (no stop after a go-to)
  EXPECT_EQ(tools_testing::jsonText(objects[0], "event"), "start");
  EXPECT_EQ(tools_testing::jsonText(objects[0], "description"),
            "PELCO-D,Brastok Pelco-D protocol(2400bps)");
  EXPECT_EQ(tools_testing::jsonText(objects[1], "event"), "frame");
  EXPECT_EQ(tools_testing::jsonText(objects[1], "hex"), "FF 01 00 07 00 04 0C");
  EXPECT_EQ(tools_testing::jsonText(objects[1], "action"), "goto");
  EXPECT_EQ(tools_testing::jsonNumber(objects[1], "preset"), 4.0);
}

TEST(HostCommandLine, HelpUnderJsonIsOneObjectWithTheCommandList) {
  const HostRun run = runHost({"--dry-run", "--json"}, "help\n");
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(line);
  ASSERT_EQ(objects.size(), 2u) << run.out;  // start, help
  const std::string& help = objects[1];
  EXPECT_EQ(help.rfind("{\"event\":\"help\",\"commands\":[{\"command\":\"up\",\"help\":", 0), 0u)
      << help;
  EXPECT_EQ(help.substr(help.size() - 4), "\"}]}") << help;
  EXPECT_EQ(help.find('\n'), std::string::npos);
  for (const char* command : {"down-right", "function-24", "goto N", "speed PAN TILT",
                              "tour P:PAN:TILT:DWELL ...", "tour-stop", "wait SECONDS", "quit"}) {
    EXPECT_NE(help.find("{\"command\":\"" + std::string(command) + "\",\"help\":\""),
              std::string::npos)
        << command;
  }
}

TEST(HostCommandLine, SpeedsAboveTheRangeAreTakenWithOneWarning) {
  // Above 100 the module passes the speed on unclamped; the host says so once, for speed
  // changes and tour stops alike, and carries on.
  const HostRun run = runHost(
      {"--dry-run", "speed", "101", "0", "right", "speed", "255", "255", "tour", "1:150:0:9"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "ptzhost: warning: speeds above 100 leave the Pelco-D speed range (they reach "
            "0x40..0x9F on the wire, which cameras read in their own ways)\n");
  ASSERT_GE(run.frames.size(), 3u);
  EXPECT_EQ(run.frames[0], "FF 01 00 02 3F 01 43  address 1: pan right 63");
  EXPECT_EQ(run.frames[2], "FF 01 00 02 9F 9F 41  address 1: pan right 159");

  for (const std::vector<std::string>& quiet :
       {std::vector<std::string>{"--dry-run", "speed", "100", "100"},
        std::vector<std::string>{"--dry-run", "tour", "1:100:100:0"}}) {
    const HostRun within = runHost(quiet);
    EXPECT_EQ(within.err, "") << quiet[1];
  }
}

struct SettingsCase {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  const char* warning;  // nullptr: none
};

// A dry run's speed is stored nowhere here; it says what a run on the device would meet.
TEST(HostCommandLine, ADryRunSaysOnceWhereASpeedCouldNotBeStored) {
  namespace fs = std::filesystem;
  const SettingsCase cases[] = {
      {"fresh directory", nullptr, nullptr},
      {"ini is a file", [](const std::string& dir) { std::ofstream(fs::path(dir) / "ini") << "x"; },
       "ini is not a directory"},
      {"PTZ.ini is a directory",
       [](const std::string& dir) { fs::create_directories(fs::path(dir) / "ini" / "PTZ.ini"); },
       "ini/PTZ.ini is not a file"},
      {"ini a link into a missing folder",
       [](const std::string& dir) {
         fs::create_directory_symlink(fs::path(dir) / "gone" / "ini", fs::path(dir) / "ini");
       },
       "the directory ini cannot be made here"},
      {"ini a link loop",
       [](const std::string& dir) { fs::create_directory_symlink("ini", fs::path(dir) / "ini"); },
       "the directory ini cannot be made here"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun result =
        runHostIn({"--dry-run", "speed", "10", "10", "speed", "20", "20"}, "", c.prepare);
    EXPECT_EQ(result.status, 0) << result.err;
    if (c.warning == nullptr) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err,
                std::string("ptzhost: warning: a run on the device could not store the speed in "
                            "./ini/PTZ.ini: ") +
                    c.warning + "\n");
    }
  }
  // Permissions hold only for an unprivileged user.
  if (geteuid() != 0) {
    const HostRun readOnly =
        runHostIn({"--dry-run", "speed", "10", "10"}, "", [](const std::string& dir) {
          fs::create_directory(fs::path(dir) / "ini");
          fs::permissions(fs::path(dir) / "ini", fs::perms::owner_read | fs::perms::owner_exec);
        });
    EXPECT_EQ(readOnly.err,
              "ptzhost: warning: a run on the device could not store the speed in ./ini/PTZ.ini: "
              "the directory ini is not writable\n");
  }
}

// Everything under `dir` as a line per entry: kind, mode, size, modification time, link
// target, and a file's bytes; plus the bytes of a file a link leads to outside.
std::string folderState(const std::string& dir) {
  namespace fs = std::filesystem;
  std::ostringstream state;
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    const fs::file_status status = fs::symlink_status(path);
    state << fs::relative(path, dir).string() << " " << static_cast<int>(status.type()) << " "
          << static_cast<int>(status.permissions());
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(path);
      state << " -> " << target.string();
      if (fs::is_regular_file(target)) {
        std::ifstream in(target);
        state << " [" << std::string(std::istreambuf_iterator<char>(in), {}) << "]";
      }
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(path);
      state << " " << fs::file_size(path) << " "
            << fs::last_write_time(path).time_since_epoch().count() << " ["
            << std::string(std::istreambuf_iterator<char>(in), {}) << "]";
    }
    state << "\n";
  }
  return state.str();
}

struct DryFolderCase {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  const char* firstFrame;  // of "left": at the speed a real run would read
  const char* warning = nullptr;
};

TEST(HostCommandLine, ADryRunReadsTheStoredSpeedAndLeavesTheFolderAsItWas) {
  namespace fs = std::filesystem;
  const std::string stored = "[PelcoD_Brastok]\n1=25700\n";  // pan 100, tilt 100
  const ScratchDir outside;                                  // where a link leads
  const std::string linked = outside.path() + "/shared.ini";
  const DryFolderCase cases[] = {
      {"nothing stored", nullptr, "FF 01 00 04 31 31 67  address 1: pan left 49"},
      {"a stored speed",
       [&](const std::string& dir) {
         fs::create_directory(fs::path(dir) / "ini");
         std::ofstream(fs::path(dir) / "ini" / "PTZ.ini") << stored;
       },
       "FF 01 00 04 3F 3F 83  address 1: pan left 63"},
      {"a link to a file elsewhere",
       [&](const std::string& dir) {
         std::ofstream(linked) << stored;
         fs::create_directory(fs::path(dir) / "ini");
         fs::create_symlink(linked, fs::path(dir) / "ini" / "PTZ.ini");
       },
       "FF 01 00 04 3F 3F 83  address 1: pan left 63"},
      {"a link to nothing yet",
       [&](const std::string& dir) {
         fs::remove(linked);
         fs::create_directory(fs::path(dir) / "ini");
         fs::create_symlink(linked, fs::path(dir) / "ini" / "PTZ.ini");
       },
       "FF 01 00 04 31 31 67  address 1: pan left 49"},
      {"a FIFO in the file's place",
       [](const std::string& dir) {
         fs::create_directory(fs::path(dir) / "ini");
         ASSERT_EQ(mkfifo((fs::path(dir) / "ini" / "PTZ.ini").c_str(), 0644), 0);
       },
       "FF 01 00 04 31 31 67  address 1: pan left 49",
       "ptzhost: warning: a run on the device could not store the speed in ./ini/PTZ.ini: "
       "ini/PTZ.ini is not a file\n"},
  };
  for (const DryFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before;
    const HostRun run = runHostIn(
        {"--dry-run", "left", "speed", "10", "20", "right", "stop"}, "",
        [&](const std::string& dir) {
          if (c.prepare) c.prepare(dir);
          before = folderState(dir);
        },
        [&](const std::string& dir) { EXPECT_EQ(folderState(dir), before); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.warning != nullptr ? c.warning : "");
    ASSERT_GE(run.frames.size(), 1u) << run.out;
    EXPECT_EQ(run.frames[0], c.firstFrame);
    // The speed change is in force for the rest of the run, as on the device.
    EXPECT_NE(std::find(run.frames.begin(), run.frames.end(),
                        "FF 01 00 02 07 0D 17  address 1: pan right 7"),
              run.frames.end())
        << run.out;
  }
}

TEST(HostCommandLine, AModuleNameWithoutASlashIsAFileHere) {
  // A copy of the module in the run's directory, named by its file name alone.
  const HostRun here =
      runHostIn({"--module", "copy.so", "--dry-run", "goto", "1"}, "", [](const std::string& dir) {
        std::filesystem::copy_file(PTZ_MODULE_PATH, std::filesystem::path(dir) / "copy.so");
      });
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.frames.size(), 1u);
  // A library that the system's search path would find is not looked for there.
  const HostRun system = runHost({"--module", "libm.so.6", "--dry-run", "up"});
  EXPECT_EQ(system.status, 1);
  EXPECT_EQ(system.err.rfind("ptzhost: cannot load module libm.so.6: ./libm.so.6: ", 0), 0u)
      << system.err;
}

struct FaultCase {
  std::vector<std::string> args;
  int status;
  const char* message;
};

TEST(HostCommandLine, FaultsAreOneLineWithTheirExitStatus) {
  const FaultCase cases[] = {
      {{"--dry-run", "up", "bogus"}, 2, "ptzhost: unknown command 'bogus' (try help)\n"},
      {{"--dry-run", "goto", "x"}, 2, "ptzhost: bad preset number for goto 'x' (0 to 255)\n"},
      {{"--dry-run", "tour", "1:2:3"},
       2,
       "ptzhost: bad tour stop '1:2:3' (PRESET:PAN:TILT:DWELL)\n"},
      {{"--dry-run", "wait"}, 2, "ptzhost: wait needs a number of seconds\n"},
      {{"--dry-run", "--address", "256"}, 2, "ptzhost: bad address '256' (0 to 255)\n"},
      {{"--bogus"}, 2, "ptzhost: unknown option '--bogus' (try --help)\n"},
      {{"up"}, 2, "ptzhost: give --device PATH, or --dry-run (try --help)\n"},
      {{"--device", "/nonexistent/tty", "up"},
       1,
       "ptzhost: cannot open /nonexistent/tty: No such file or directory\n"},
      {{"--device", "/dev/null", "up"},
       1,
       "ptzhost: cannot configure /dev/null: not a terminal: Inappropriate ioctl for device\n"},
      {{"--dry-run", "--module", "/nonexistent/module.so", "up"},
       1,
       "ptzhost: cannot load module /nonexistent/module.so: "},
      {{"--dry-run", "--module", "", "up"},
       2,
       "ptzhost: option --module needs a file name, not ''\n"},
      {{"--dry-run", "--module="}, 2, "ptzhost: option --module needs a file name, not ''\n"},
      // An option after the commands would be read as a command after the others had gone out.
      {{"--dry-run", "left", "--json"},
       2,
       "ptzhost: options come before commands: '--json' (try --help)\n"},
      {{"--device", "/dev/null", "left", "-q"},
       2,
       "ptzhost: options come before commands: '-q' (try --help)\n"},
      {{"--dry-run=yes", "left"}, 2, "ptzhost: option --dry-run takes no value\n"},
      {{"--dry-run", "--json=1", "left"}, 2, "ptzhost: option --json takes no value\n"},
      {{"--dry-run", "--", "left", "--json"}, 2, "ptzhost: unknown command '--json' (try help)\n"},
  };
  for (const FaultCase& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const HostRun run = runHost(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_TRUE(run.frames.empty()) << "nothing may be sent";
  }
}

TEST(HostCommandLine, HelpListsTheCommands) {
  const HostRun run = runHost({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* word :
       {"--device", "--dry-run", "--module", "--camera", "--port", "--address", "--json", "up-left",
        "iris-open", "focus-near", "zoom-tele", "goto N", "set-preset N", "speed PAN TILT",
        "tour P:PAN:TILT:DWELL", "tour-stop", "wait SECONDS", "quit"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
  // What a tour does that a user would not guess.
  std::string flat = run.out;
  for (std::size_t at = flat.find("\n "); at != std::string::npos; at = flat.find("\n ", at)) {
    const std::size_t text = flat.find_first_not_of(' ', at + 1);
    flat.replace(at, text - at, " ");
  }
  for (const char* phrase : {"0 moves on at once", "the first go-to is to the second",
                             "speeds stay in force for later moves"}) {
    EXPECT_NE(flat.find(phrase), std::string::npos) << phrase;
  }
}

}  // namespace
