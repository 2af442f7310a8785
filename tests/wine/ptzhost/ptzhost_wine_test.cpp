// ptzhost.exe under Wine on a COM port of its own Wine prefix, which is a symbolic link to the
// simulated camera's pseudo-terminal: the whole Windows chain, from the DLL through SendFn and
// the Win32 serial calls (which Wine turns into the pseudo-terminal's settings and writes) to
// the frames the camera decoded, with the camera's receive times.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "simulated_camera.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::jsonNumber;
using tools_testing::jsonText;
using tools_testing::kFrameTime;
using tools_testing::kGoto1;
using tools_testing::kGoto2;
using tools_testing::kStampTolerance;
using tools_testing::kStop;
using namespace std::chrono_literals;

constexpr int kExitAfterCtrlC = 130;

// Wine's own start-up takes a second or more on a loaded machine.
constexpr auto kHostBound = 60s;

// "Z:\dir\file" for the Unix path "/dir/file": how Windows programs under Wine see it.
std::string windowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A Windows program's text output with its line ends (CR LF) as LF.
std::string unixText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    all.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) all.push_back(text.substr(start));
  return all;
}

class WineHost : public tools_testing::SimulatedCamera {
 protected:
  void SetUp() override {
    SimulatedCamera::SetUp();
    if (HasFatalFailure()) return;
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "the test runs in the Windows build's Wine prefix";
    prefix_ = prefix;
    // Wine's server and its system processes, started apart from the hosts with no output of
    // ours: those that a host's `wine` started would hold the host's output pipes open long
    // after the host ended. The server stays a while after its last client, so this serves
    // the whole test; when they run already, it changes nothing.
    const std::string start =
        std::string("'") + PTZ_WINESERVER_PATH + "' -p30; '" + PTZ_WINE_PATH + "' cmd /c exit";
    ASSERT_EQ(std::system(("(" + start + ") </dev/null >/dev/null 2>&1").c_str()), 0) << start;
  }

  void TearDown() override {
    // A host that a failed check left running (ptzhost.exe is a process of its own beside
    // Wine's launcher) must not hold the line for the next test.
    for (pid_t group : groups_) kill(-group, SIGKILL);
    for (const std::string& link : links_) unlink(link.c_str());
  }

  // Points COM port `n` of the prefix at the simulator's pseudo-terminal; returns its name.
  std::string comPort(int n) {
    const std::string link = prefix_ + "/dosdevices/com" + std::to_string(n);
    unlink(link.c_str());
    EXPECT_EQ(symlink(pty_.c_str(), link.c_str()), 0) << link;
    links_.push_back(link);
    return "COM" + std::to_string(n);
  }

  // A COM port that does not exist in the prefix.
  std::string missingPort(int n) {
    const std::string link = prefix_ + "/dosdevices/com" + std::to_string(n);
    unlink(link.c_str());
    return "COM" + std::to_string(n);
  }

  // `wine ptzhost.exe ARGS` in a session of its own, so that Ctrl-C can come as a terminal
  // sends it: SIGINT to the whole process group, which Wine hands to ptzhost.exe as the
  // console's CTRL_C_EVENT. Without --module the host loads the module beside it.
  std::unique_ptr<ChildProcess> startHost(const std::vector<std::string>& args,
                                          const std::string& input = "") {
    std::vector<std::string> argv = {PTZ_SETSID_PATH, PTZ_WINE_PATH, PTZHOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto host = std::make_unique<ChildProcess>(argv, dir_.path(), input);
    groups_.push_back(host->pid());
    return host;
  }

  static void ctrlC(ChildProcess& host) { kill(-host.pid(), SIGINT); }

  // What a person at the host's console saw (console_driver.c): the console's input mode before
  // the host started and after it ended, the host's status, the texts that did not appear.
  struct AtConsole {
    std::optional<int> status;
    std::string modeBefore;
    std::string modeAfter;
    std::string report;  // the driver's whole account, with the screen
  };

  // ptzhost.exe ARGS on the simulator's line at a console of its own, typed into by `steps`.
  AtConsole atConsole(const std::vector<std::string>& args, const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {
        PTZ_SETSID_PATH,           PTZ_WINE_PATH, PTZ_CONSOLE_DRIVER_PATH,
        windowsPath(PTZHOST_PATH), "--device",    comPort(7)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--");
    argv.insert(argv.end(), steps.begin(), steps.end());
    ChildProcess driver(argv, dir_.path());
    groups_.push_back(driver.pid());
    AtConsole seen;
    EXPECT_EQ(driver.wait(kHostBound + kHostBound), 0) << "the console's driver failed";
    seen.report = unixText(driver.remainingOutput());
    for (const std::string& line : lines(seen.report)) {
      if (line.rfind("exit ", 0) == 0) seen.status = std::atoi(line.c_str() + 5);
      if (line.rfind("mode-before ", 0) == 0) seen.modeBefore = line.substr(12);
      if (line.rfind("mode-after ", 0) == 0) seen.modeAfter = line.substr(11);
    }
    EXPECT_EQ(seen.report.find("screen-missing"), std::string::npos) << seen.report;
    EXPECT_FALSE(seen.modeBefore.empty()) << seen.report;
    EXPECT_EQ(seen.modeAfter, seen.modeBefore) << "the console's mode was not given back";
    return seen;
  }

  std::string prefix_;
  std::vector<std::string> links_;
  std::vector<pid_t> groups_;
};

// A script of moves, a speed change, presets and a two-stop tour that is still running when the
// commands end: every frame the host wrote reaches the camera whole and in order, one frame
// time apart at least, and the last one stops the tour's camera.
TEST_F(WineHost, AScriptReachesTheCameraWholeInOrderAndPaced) {
  const std::string port = comPort(7);
  std::unique_ptr<ChildProcess> host = startHost(
      {"--device", port,         "--json",    "up",        "left", "speed", "100",  "100",
       "stop",     "set-preset", "1",         "right",     "wait", "0.2",   "stop", "goto",
       "1",        "tour",       "1:20:20:0", "2:40:40:1", "wait", "1.6"});
  const std::optional<int> status = host->wait(kHostBound);
  ASSERT_TRUE(status.has_value()) << "the host did not end";
  EXPECT_EQ(*status, 0) << unixText(host->errors());
  EXPECT_EQ(unixText(host->errors()), "");
  stopSimulator();

  // The host's own account: the module beside ptzhost.exe, each frame written.
  std::vector<std::string> written;
  std::string start;
  for (const std::string& line : lines(unixText(host->remainingOutput()))) {
    const std::string event = jsonText(line, "event").value_or("?");
    if (event == "start") start = line;
    if (event != "frame") continue;
    written.push_back(jsonText(line, "hex").value_or(""));
    EXPECT_NE(line.find("\"written\":true"), std::string::npos) << line;
  }
  const std::string exe = PTZHOST_PATH;
  EXPECT_EQ(jsonText(start, "module"),
            windowsPath(exe.substr(0, exe.rfind('/') + 1)) + "PelcoD_Brastok.dll")
      << start;
  EXPECT_EQ(jsonText(start, "device"), port) << start;

  for (const tools_testing::Received& r : received_) EXPECT_EQ(r.event, "frame") << r.hex;
  EXPECT_EQ(jsonNumber(summary_, "bad_checksums"), 0.0) << summary_;
  EXPECT_EQ(jsonNumber(summary_, "stray_bytes"), 0.0) << summary_;
  EXPECT_EQ(hexReceived(), written) << "the camera decoded other frames than the host wrote";

  const std::vector<std::string> commanded = {
      "FF 01 00 08 31 31 6B",  // up at the default speed 78 (0x31 on the wire)
      "FF 01 00 04 31 31 67",  // left
      kStop,                   // speed 100 100 while moving left: stop ...
      "FF 01 00 04 3F 3F 83",  // ... and left again at 63
      kStop,
      "FF 01 00 03 00 01 05",  // set preset 1
      "FF 01 00 02 3F 3F 81",  // right, at the new speed
      kStop,
      kGoto1,
  };
  ASSERT_GE(received_.size(), commanded.size() + 3);
  for (std::size_t i = 0; i < commanded.size(); ++i) {
    EXPECT_EQ(received_[i].hex, commanded[i]) << "frame " << i;
  }
  // The tour takes the camera to be at its first stop: after that stop's dwell of 0 s it goes to
  // preset 2, holds it for 1 s, goes to preset 1 and at once to 2 again; the end of the commands
  // stops it, and the camera gets a stop as the last frame.
  const std::vector<tools_testing::Received> tour(
      received_.begin() + static_cast<std::ptrdiff_t>(commanded.size()), received_.end() - 1);
  ASSERT_GE(tour.size(), 2u);
  for (std::size_t i = 0; i < tour.size(); ++i) {
    EXPECT_EQ(tour[i].hex, i % 2 == 0 ? kGoto2 : kGoto1) << "tour frame " << i;
  }
  EXPECT_GE(tour[1].t - tour[0].t, 1.0 - kStampTolerance) << "preset 2 was not held";
  EXPECT_EQ(received_.back().hex, kStop) << "the camera was left moving";

  // Pacing on the line: no two frames closer than one frame time, less what the camera's
  // receive stamps may run late.
  for (std::size_t i = 1; i < received_.size(); ++i) {
    EXPECT_GE(received_[i].t - received_[i - 1].t, kFrameTime - kStampTolerance)
        << "frames " << i - 1 << " and " << i << ": " << received_[i - 1].hex << ", "
        << received_[i].hex;
  }
}

// Ctrl-C while something of ours moves the camera: the host stops the tour, sends a stop and ends
// with the status of an interrupted program. A second Ctrl-C right after the first lets that
// finish; a third forces the exit, and the stop still goes out first. The port is above 9, which
// Windows opens only by its device name (\\.\COM12); the user types COM12.
TEST_F(WineHost, CtrlCLeavesAStopAsTheLastFrame) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::size_t framesFirst;  // frames the camera has when Ctrl-C comes
    int presses;              // each within a millisecond of the last
  };
  const Case cases[] = {
      {"move", {"left", "wait", "30"}, 1, 1},
      {"tour", {"tour", "1:20:20:0", "2:40:40:1", "wait", "30"}, 2, 1},
      {"move, Ctrl-C twice", {"up", "wait", "30"}, 1, 2},
      {"tour, Ctrl-C three times", {"tour", "1:20:20:0", "2:40:40:1", "wait", "30"}, 2, 3},
  };
  const std::string port = comPort(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    std::vector<std::string> args = {"--device", port, "--quiet"};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    std::unique_ptr<ChildProcess> host = startHost(args);
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= c.framesFirst; }, 30s))
        << "received " << framesReceived() << " frames; " << unixText(host->errors());
    for (int i = 0; i < c.presses; ++i) {
      if (i > 0) std::this_thread::sleep_for(300us);
      ctrlC(*host);
    }
    const std::optional<int> status = host->wait(kHostBound);
    ASSERT_TRUE(status.has_value()) << "the host did not end after Ctrl-C";
    EXPECT_EQ(*status, kExitAfterCtrlC) << unixText(host->errors());
    EXPECT_EQ(unixText(host->errors()), "");
    // The stop is written before the host ends; the camera has it within a frame time or so.
    ASSERT_TRUE(receiveUntil(
        [&] { return framesReceived() > c.framesFirst && received_.back().hex == kStop; }, 10s))
        << "the camera was left moving; last frame " << received_.back().hex;
  }
  stopSimulator();
  EXPECT_EQ(received_.back().hex, kStop) << "a frame followed the stop";
}

// Mistakes a new user makes: each gives one line that names the culprit and the reason, the
// status of a failure (1) or of bad usage (2), and nothing at all on the line.
TEST_F(WineHost, BadInputGivesOneClearLineAndSendsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // how standard error begins
  };
  std::ofstream(dir_.path() + "/notamodule.dll") << "not a module\n";
  const std::string port = comPort(7);
  const std::string missing = missingPort(9);
  const Case cases[] = {
      {"a COM port that does not exist",
       {"--device", missing, "left"},
       1,
       "ptzhost: cannot open COM9: "},
      {"a file that is not a DLL as the module",
       {"--module", "notamodule.dll", "--device", port, "left"},
       1,
       "ptzhost: cannot load module notamodule.dll: "},
      {"a program as the module",
       {"--module", PTZHOST_PATH, "--device", port, "left"},
       1,
       std::string("ptzhost: module ") + PTZHOST_PATH + " has no GetDrvInfo: "},
      {"--keys without a console",
       {"--device", port, "--keys"},
       2,
       "ptzhost: --keys needs a terminal on standard input\n"},
      {"a bad command after a good one",
       {"--device", port, "left", "lfet"},
       2,
       "ptzhost: unknown command 'lfet' (try help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChildProcess> host = startHost(c.args);
    const std::optional<int> status = host->wait(kHostBound);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    EXPECT_EQ(*status, c.status);
    const std::string errors = unixText(host->errors());
    EXPECT_EQ(errors.compare(0, c.message.size(), c.message), 0) << errors;
    EXPECT_EQ(lines(errors).size(), 1u) << errors;
    EXPECT_EQ(unixText(host->remainingOutput()), "");
  }
  // Every host has ended, so whatever one wrote is on the line; the camera reads it all now.
  stopSimulator();
  EXPECT_EQ(framesReceived(), 0u) << "a host sent " << received_.front().hex;
  EXPECT_EQ(jsonNumber(summary_, "stray_bytes"), 0.0) << summary_;
}

// A second host on a port that one has open is refused before it touches the port, whatever
// Wine's serial driver allows; the first one goes on.
TEST_F(WineHost, ASecondHostOnTheSamePortIsRefused) {
  const std::string port = comPort(7);
  std::unique_ptr<ChildProcess> first =
      startHost({"--device", port, "--quiet", "left", "wait", "30"});
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 30s))
      << unixText(first->errors());

  std::unique_ptr<ChildProcess> second = startHost({"--device", "\\\\.\\COM7", "--quiet", "right"});
  const std::optional<int> status = second->wait(kHostBound);
  ASSERT_TRUE(status.has_value()) << "the second host did not end";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(unixText(second->errors()),
            "ptzhost: device busy: \\\\.\\COM7 is in use by another ptzhost\n");

  ctrlC(*first);
  EXPECT_EQ(first->wait(kHostBound), kExitAfterCtrlC) << unixText(first->errors());
  stopSimulator();
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{"FF 01 00 04 31 31 67", kStop}));
}

// The far end of the line goes away in the middle of a run: the first failed write is reported
// once, every frame from then on is marked as not written, the stop is still attempted, and the
// run fails.
TEST_F(WineHost, ALineThatGoesAwayIsReportedOnceAndFailsTheRun) {
  const std::string port = comPort(7);
  std::unique_ptr<ChildProcess> host =
      startHost({"--device", port, "--json", "left", "wait", "2", "right"});
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 30s)) << host->errors();
  sim_->signal(SIGKILL);  // the pseudo-terminal's master end closes: the host's end hangs up
  sim_->wait(10s);

  const std::optional<int> status = host->wait(kHostBound);
  ASSERT_TRUE(status.has_value()) << "the host did not end";
  EXPECT_EQ(*status, 1);
  const std::string errors = unixText(host->errors());
  EXPECT_EQ(errors.rfind("ptzhost: write to " + port + " failed: ", 0), 0u) << errors;
  EXPECT_EQ(lines(errors).size(), 1u) << errors;

  std::vector<std::pair<std::string, bool>> frames;  // hex, written
  for (const std::string& line : lines(unixText(host->remainingOutput()))) {
    if (jsonText(line, "event") != "frame") continue;
    frames.emplace_back(jsonText(line, "hex").value_or(""),
                        line.find("\"written\":true") != std::string::npos);
  }
  EXPECT_EQ(frames,
            (std::vector<std::pair<std::string, bool>>{
                {"FF 01 00 04 31 31 67", true}, {"FF 01 00 02 31 31 65", false}, {kStop, false}}));
}

// A script typed into standard input, with Windows line ends: a line that does not parse is
// reported with its number and the rest still runs; the status says that a line failed.
TEST_F(WineHost, AScriptOnStandardInputRunsLineByLine) {
  const std::string port = comPort(7);
  std::unique_ptr<ChildProcess> host =
      startHost({"--device", port, "--quiet"}, "left\r\nlfet\r\nwait 0.1\r\nstop\r\n");
  const std::optional<int> status = host->wait(kHostBound);
  ASSERT_TRUE(status.has_value()) << "the host did not end";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(unixText(host->errors()), "ptzhost: line 2: unknown command 'lfet' (try help)\n");
  stopSimulator();
  // After the script's own stop the camera is still; the host adds nothing.
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{"FF 01 00 04 31 31 67", kStop}));
}

// ---- the keyboard mode at a console ----
// The console's key records, typed in by console_driver.c, go through the same key decoder as a
// terminal's bytes; the camera must get exactly the frames the keys mean.

const std::string kLeft = "FF 01 00 04 31 31 67";
const std::string kStatus = "screen=camera 1 @1 | ";

// Waits until the status line counts `n` frames: the count stays on the line at any width, where
// the frame's bytes are the first to go at 80 columns; the bytes are checked at the camera.
std::string framesOnScreen(int n) {
  return "screen=| " + std::to_string(n) + (n == 1 ? " frame" : " frames");
}

// Keypad keys, letters, presets and keys without a meaning, each key's frame awaited on the
// status line before the next key (the prompt's dash as UTF-8 bytes: Wine's conversion of the
// command line depends on the locale). An Esc that another key follows at once is two keys, not
// the start of a sequence. A latched move goes on past its key's release.
TEST_F(WineHost, KeysAtAConsoleReachTheCamera) {
  const AtConsole seen = atConsole({"--latch"}, {kStatus,
                                                 "press=Home",
                                                 framesOnScreen(1),
                                                 "press=Space",
                                                 framesOnScreen(2),
                                                 "press=PgDn",
                                                 framesOnScreen(3),
                                                 "press=Clear",
                                                 framesOnScreen(4),
                                                 "press=3",
                                                 framesOnScreen(5),
                                                 "press=p",
                                                 "screen=set preset: press 0%E2%80%939",
                                                 "press=4",
                                                 framesOnScreen(6),
                                                 "press=x",
                                                 "press=Esc",
                                                 "press=j",
                                                 framesOnScreen(7),
                                                 "press=End",
                                                 framesOnScreen(8),
                                                 "press=PgUp",
                                                 framesOnScreen(9),
                                                 "press=q"});
  EXPECT_EQ(seen.status, 0) << seen.report;
  stopSimulator();
  EXPECT_EQ(hexReceived(),
            (std::vector<std::string>{"FF 01 00 0C 31 31 6F",  // Home: up-left
                                      kStop,                   // space
                                      "FF 01 00 12 31 31 75",  // PgDn: down-right
                                      kStop,                   // the keypad's 5
                                      "FF 01 00 07 00 03 0B",  // go to 3
                                      "FF 01 00 03 00 04 08",  // p 4: set preset 4
                                      kLeft,                   // j, latched past its release
                                      "FF 01 00 14 31 31 77",  // End: down-left
                                      "FF 01 00 0A 31 31 6D",  // PgUp: up-right, without a stop
                                      kStop}))                 // q stops what the keys started
      << seen.report;
  // The status line was redrawn in place: the screen never scrolled under it.
  std::size_t statusLines = 0;
  for (const std::string& line : lines(seen.report))
    statusLines += line.rfind("| camera 1 @1 |", 0) == 0;
  EXPECT_EQ(statusLines, 1u) << seen.report;
}

// The console reports a key's release, so a held move stops when the key is let go: here the
// release and repeat times are long enough that a stop by time alone would come seconds later.
// (--keys asks for the mode the other cases get by themselves at a console.)
TEST_F(WineHost, AHeldKeyStopsWhenItIsLetGo) {
  const AtConsole seen = atConsole({"--keys", "--release-ms", "8000", "--repeat-delay-ms", "8000"},
                                   {kStatus, "hold=Left:1000", framesOnScreen(2), "press=q"});
  EXPECT_EQ(seen.status, 0) << seen.report;
  stopSimulator();
  ASSERT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kStop})) << seen.report;
  const double held = received_[1].t - received_[0].t;
  EXPECT_GT(held, 0.9) << "the move stopped while the key was held";
  EXPECT_LT(held, 5.0) << "the move did not stop at the key's release";
}

// Every way out of the keyboard mode stops the camera and gives the console its mode back (the
// fixture checks the mode): q, Ctrl-C (the console's control event) with the status of an
// interrupted program, Ctrl-C until the exit is forced, Ctrl-Break as Ctrl-C, and closing the
// console with the status of a hang-up. Wine raises neither of the last two by itself; they are
// delivered as Windows delivers them, by the console's control routine on a thread of the host.
TEST_F(WineHost, EveryWayOutOfTheKeysStopsTheCameraAndGivesTheConsoleBack) {
  struct Case {
    const char* name;
    std::vector<std::string> wayOut;
    int status;
  };
  const Case cases[] = {
      {"q", {"press=q"}, 0},
      {"Ctrl-C", {"ctrl-c"}, 130},
      {"Ctrl-C until the exit is forced", {"ctrl-c", "ctrl-c", "ctrl-c"}, 130},
      {"Ctrl-Break", {"ctrl-break"}, 130},
      {"closing the console", {"close"}, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    std::vector<std::string> steps = {kStatus, "press=j", framesOnScreen(1)};
    steps.insert(steps.end(), c.wayOut.begin(), c.wayOut.end());
    const AtConsole seen = atConsole({"--latch"}, steps);
    EXPECT_EQ(seen.status, c.status) << seen.report;
    // A stop that the last case's forced exit wrote after its shutdown's may come first here.
    const auto leftThenStop = [&] {
      const auto left =
          std::find_if(received_.begin(), received_.end(),
                       [](const tools_testing::Received& r) { return r.hex == kLeft; });
      return left != received_.end() && left + 1 < received_.end() && received_.back().hex == kStop;
    };
    ASSERT_TRUE(receiveUntil(leftThenStop, 10s)) << "the camera was left moving" << seen.report;
  }
  stopSimulator();
  EXPECT_EQ(received_.back().hex, kStop) << "a frame followed the stop";
}

}  // namespace
