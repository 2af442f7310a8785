// ptzhost's command line as a user or a script meets it: dry runs, faults and their exit codes.
#include <gtest/gtest.h>

#include <sstream>

#include "child_process.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::ScratchDir;
using namespace std::chrono_literals;

struct HostRun {
  // -1 when the host did not end within the 20 seconds runHost allows.
  int status;
  // Stays empty for --json runs, whose lines begin with a brace.
  std::vector<std::string> frames;  // stdout lines that are frames
  std::string out;
  std::string err;
};

// Takes the arguments by value because it puts the program and the module in front of them. The
// directory is declared before the child, so it is destroyed after it.
HostRun runHost(std::vector<std::string> args, const std::string& input = "") {
  ScratchDir dir;
  // These go in front so that a case can name its own --module later on the line; the case with a
  // missing module relies on the later one taking effect.
  args.insert(args.begin(), {PTZHOST_PATH, "--module", PTZ_MODULE_PATH});
  ChildProcess host(args, dir.path(), input);
  const std::optional<int> status = host.wait(20s);
  HostRun run{status.value_or(-1), {}, host.remainingOutput(), host.errors()};
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 is a prefix test. It leaves out the lines about the module and the
    // line, which remain in run.out.
    if (line.rfind("FF ", 0) == 0) run.frames.push_back(line);
  }
  return run;
}

// Frames are compared in full and in order, so a missing or an extra stop fails the case.
struct DryRunCase {
  std::vector<std::string> args;
  std::vector<std::string> frames;  // everything printed, including the stop on exit
};

TEST(HostCommandLine, DryRunPrintsEachFrameWithItsMeaning) {
  const std::string stop = "FF 01 00 00 00 00 01  address 1: stop";
  // Speeds start at 31 hex, which is 49, on both axes. Up-left at address 3 is therefore 03 + 0C +
  // 31 + 31 = 71 in the checksum. "speed 100 0" changes the two bytes to 3F and 01, so 100 maps to
  // 63 and 0 to 1, not to a standstill; the tilt byte is sent although the move is pan only. Where
  // a case ends in two stops, the first answers the stop command and the second is the one on
  // exit. A quit drops the commands after it but still gets that exit stop.
  const DryRunCase cases[] = {
      {{"--dry-run", "left"}, {"FF 01 00 04 31 31 67  address 1: pan left 49", stop}},
      {{"--dry-run", "--address", "3", "up-left", "goto", "5"},
       {"FF 03 00 0C 31 31 71  address 3: pan left 49, tilt up 49",
        "FF 03 00 07 00 05 0F  address 3: go to preset 5",
        "FF 03 00 00 00 00 03  address 3: stop"}},
      {{"--dry-run", "iris-open", "focus-far", "zoom-wide", "set-preset", "9", "function-20"},
       {"FF 01 02 00 00 00 03  address 1: iris open", "FF 01 00 80 00 00 81  address 1: focus far",
        "FF 01 00 40 00 00 41  address 1: zoom wide",
        "FF 01 00 03 00 09 0D  address 1: set preset 9",
        "FF 01 00 0B 00 01 0D  address 1: clear auxiliary 1", stop}},
      // A speed change during a plain move: stop, then the move again at the new speed.
      {{"--dry-run", "right", "speed", "100", "0", "stop"},
       {"FF 01 00 02 31 31 65  address 1: pan right 49", stop,
        "FF 01 00 02 3F 01 43  address 1: pan right 63", stop, stop}},
      // After function-9 the module's stop is "set preset 0"; the host adds a plain stop on exit.
      {{"--dry-run", "left", "function-9"},
       {"FF 01 00 04 31 31 67  address 1: pan left 49",
        "FF 01 00 03 00 05 09  address 1: set preset 5",
        "FF 01 00 03 00 00 04  address 1: set preset 0", stop}},
      {{"--dry-run", "quit", "left"}, {stop}},
      {{"--dry-run"}, {stop}},  // no commands and empty input: interactive mode at end of input
  };
  for (const DryRunCase& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const HostRun run = runHost(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.frames, c.frames);
    // Standard error must be empty as well: a warning would fail the case even with the right
    // frames and exit status.
    EXPECT_EQ(run.err, "");
  }
}

TEST(HostCommandLine, ReadsOneCommandPerLineAndGoesOnAfterAFault) {
  // The comment and the blank line give neither a frame nor a message. Each bad line is reported
  // and skipped, and the exit status is still 0, unlike a bad command among the arguments, which
  // ends the run with 2. Of the two stops, one is the script's and one comes on exit; "left"
  // stands after quit, so it is never carried out.
  const HostRun run =
      runHost({"--dry-run"}, "# a script\nup\nbogus 1\n\ngoto 300\nstop\nquit\nleft\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.frames, (std::vector<std::string>{"FF 01 00 08 31 31 6B  address 1: tilt up 49",
                                                  "FF 01 00 00 00 00 01  address 1: stop",
                                                  "FF 01 00 00 00 00 01  address 1: stop"}));
  EXPECT_EQ(run.err,
            "ptzhost: unknown command 'bogus' (try help)\n"
            "ptzhost: bad preset number for goto '300' (0 to 255)\n");
}

TEST(HostCommandLine, DescribesTheModuleAndTheLine) {
  // The camera id is the largest 64-bit unsigned value, 2^64 - 1; going through a signed type or a
  // double anywhere would change the digits printed.
  const HostRun run = runHost({"--dry-run", "--camera", "18446744073709551615", "--port", "7"});
  EXPECT_NE(run.out.find("module: PELCO-D,Brastok Pelco-D protocol(2400bps)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2400 8N1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("camera: id 18446744073709551615, port 7, address 1"), std::string::npos)
      << run.out;
}

// Without --module the host built here loads the module built here, and says so; --version
// names the same one.
TEST(HostCommandLine, LoadsThisBuildsModuleWhenNoneIsNamed) {
  // Ends with the newline, so the match covers the line through to its end and nothing may follow
  // the closing bracket.
  const std::string loaded = "module: PELCO-D,Brastok Pelco-D protocol(2400bps) (" +
                             std::string(PTZ_MODULE_PATH) + ", this build's)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PTZHOST_PATH, "--dry-run", "left"},
        std::vector<std::string>{PTZHOST_PATH, "--version"}}) {
    SCOPED_TRACE(args[1]);
    ScratchDir dir;
    // Started directly, because runHost would add --module and so hide the default being tested.
    ChildProcess host(args, dir.path());
    // Comparing with an optional makes a time-out fail too, since an empty one never equals 0.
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
    // Both ends are checked on each line of output, so a plain-text line mixed into the JSON fails
    // here.
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    objects.push_back(line);
  }
  // An ASSERT, since the checks below index the three objects.
  ASSERT_EQ(objects.size(), 3u);  // start, goto, stop
  EXPECT_EQ(tools_testing::jsonText(objects[0], "event"), "start");
  EXPECT_EQ(tools_testing::jsonText(objects[0], "description"),
            "PELCO-D,Brastok Pelco-D protocol(2400bps)");
  EXPECT_EQ(tools_testing::jsonText(objects[1], "event"), "frame");
  // The checksum is 01 + 07 + 04 = 0C.
  EXPECT_EQ(tools_testing::jsonText(objects[1], "hex"), "FF 01 00 07 00 04 0C");
  EXPECT_EQ(tools_testing::jsonText(objects[1], "action"), "goto");
  EXPECT_EQ(tools_testing::jsonNumber(objects[1], "preset"), 4.0);
  EXPECT_EQ(tools_testing::jsonText(objects[2], "action"), "stop");
}

struct FaultCase {
  std::vector<std::string> args;
  // 2 for a mistake in the arguments, 1 when the device or the module cannot be used.
  int status;
  // Matched as a prefix, so a message may stop early where the rest is the system's own wording,
  // as in the module case.
  const char* message;
};

TEST(HostCommandLine, FaultsAreOneLineWithTheirExitStatus) {
  // The first case has a good command before the bad one, and still no frame may appear: the whole
  // list has to be checked before the first command is carried out.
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
  };
  for (const FaultCase& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const HostRun run = runHost(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    // Since only the start of the message is compared, counting newlines is what shows that no
    // second message or usage text follows.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.frames.empty()) << "nothing may be sent";
  }
}

TEST(HostCommandLine, HelpListsTheCommands) {
  const HostRun run = runHost({"--help"});
  EXPECT_EQ(run.status, 0);
  // Looks for substrings only, so the layout and order of the help may change freely; a renamed
  // option or command has to be changed here too.
  for (const char* word :
       {"--device", "--dry-run", "--module", "--camera", "--port", "--address", "--json", "up-left",
        "iris-open", "focus-near", "zoom-tele", "goto N", "set-preset N", "speed PAN TILT",
        "tour P:PAN:TILT:DWELL", "tour-stop", "wait SECONDS", "quit"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
