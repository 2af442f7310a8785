// ptzhost in hostile hands, at a real pseudo-terminal with the simulator: files in its way that
// are links or FIFOs, closed standard descriptors, every signal that ends or suspends it, a line
// that holds it off, legacy locales, control characters, and a camera that ignores a go-to.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "simulated_camera.h"

namespace {

using tools_testing::ChildProcess;
using tools_testing::jsonText;
using tools_testing::kOtherCameraStop;
using tools_testing::kStop;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using HostileHands = tools_testing::SimulatedCamera;

// The last byte is the sum of the five after FF: in hex, 01+00+04+31+31 = 67, and with 02 for the
// right 65.
const std::string kLeft = "FF 01 00 04 31 31 67";
const std::string kRight = "FF 01 00 02 31 31 65";

// A file that cannot be opened reads as an empty string, so a comparison with known contents also
// fails when the file is gone.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The process's state letter from /proc ('T' when stopped), or '?' once it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the search is
  // for the last one; the state letter follows it after one space. In "12 (a) b) T 1" that gives
  // 'T'.
  const std::size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Polls until done() holds or the bound has passed. The condition is tried before the clock, so it
// is tested at least once, and again after the last sleep. A done() that blocks is not
// interrupted.
template <typename Done>
bool within(std::chrono::milliseconds bound, Done done) {
  const auto deadline = tools_testing::Clock::now() + bound;
  while (!done()) {
    if (tools_testing::Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(HostileHands, NothingItChecksOrOpensFollowsALinkOrBlocks) {
  // A link where a check file of old was made: its target stays as it is.
  const std::string target = dir_.path() + "/precious";
  std::ofstream(target) << "keep me\n";
  fs::create_directory(dir_.path() + "/ini");
  fs::create_symlink(target, dir_.path() + "/ini/.ptzhost-write-check");
  // Setting a speed is what makes the host look at the ini folder, because the speed is stored in
  // ini/PTZ.ini.
  std::unique_ptr<ChildProcess> host = startHost({"speed", "10", "10"});
  EXPECT_EQ(host->wait(20s), std::optional<int>(0)) << host->errors();
  EXPECT_EQ(readFile(target), "keep me\n");
  // is_symlink looks at the link itself, so this also catches a link that was removed or replaced
  // by a plain file while its target stayed intact.
  EXPECT_TRUE(fs::is_symlink(dir_.path() + "/ini/.ptzhost-write-check"));

  // FIFOs where the module or the device should be: refused at once, not waited on.
  const std::string fifo = dir_.path() + "/fifo";
  // Nothing ever opens the other end, so a blocking open for reading would wait for good; the
  // bound on the wait below turns that into a failure.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PTZHOST_PATH, "--module", fifo, "--dry-run", "left"},
        std::vector<std::string>{PTZHOST_PATH, "--module", PTZ_MODULE_PATH, "--device", fifo,
                                 "left"}}) {
    SCOPED_TRACE(args[2] + " " + args[3]);
    ChildProcess refused(args, dir_.path());
    EXPECT_EQ(refused.wait(10s), std::optional<int>(1)) << "waited on the FIFO";
    EXPECT_NE(refused.errors().find(fifo), std::string::npos) << refused.errors();
  }
}

// A shell in between closes the descriptors, as `ptzhost <&-` does.
struct ClosedCase {
  const char* name;
  const char* redirections;
  const char* commands;
};

// With no commands the host takes its script from standard input, which is the descriptor closed
// in the first two cases. The third gives its commands as arguments and closes the outputs
// instead.
TEST_F(HostileHands, ClosedStandardDescriptorsNeitherHangNorSpin) {
  const ClosedCase cases[] = {
      {"standard input closed: an empty script", "<&-", ""},
      {"input and output closed: nothing read back as a script", "<&- >&-", ""},
      {"output and error closed: a wait that sleeps", ">&- 2>&-", "left wait 2"},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The frames are compared as a whole list, so those of the case before have to go first.
    received_.clear();
    // With exec the host takes the shell's place under the same pid, so the status and the
    // processor time collected below are its own.
    const std::string line = "exec " + std::string(PTZHOST_PATH) + " --module " + PTZ_MODULE_PATH +
                             " --device " + pty_ + " " + c.commands + " " + c.redirections;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit leaves without running the test
      // program's exit handlers or flushing its copied buffers, and 127 fails the status check in
      // the parent.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // With WNOHANG wait4 returns 0 while the child runs and its pid once it has ended, which is
    // also when status and usage are filled in.
    ASSERT_TRUE(within(20s, [&] { return wait4(pid, &status, WNOHANG, &usage) == pid; }))
        << "the host hangs";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // User and system time together, in seconds: 30000 and 20000 microseconds make 0.05. A
    // two-second wait that sleeps costs next to nothing, while one that spins would use about two
    // seconds and pass the limit.
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 1.0) << "the host spun a processor";
    if (std::string(c.commands).empty()) continue;
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 2; }, 10s));
    // The commands hold no stop; the second frame is the one the host adds when its script ends.
    EXPECT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kStop}));
  }
}

TEST_F(HostileHands, EverySignalThatEndsTheHostStopsTheCameraFirst) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    received_.clear();
    std::unique_ptr<ChildProcess> host = startHost({"left", "wait", "30"});
    // The signal must find the camera moving; sent before the first frame, it could end the host
    // with no move to stop.
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 10s));
    host->signal(sig);
    // The status follows the shell's convention, 128 plus the signal's number: SIGINT, 2, gives
    // 130. Ending within 10 s also shows that the signal cut the 30 s wait short.
    EXPECT_EQ(host->wait(10s), std::optional<int>(128 + sig));
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 2; }, 5s)) << "no stop";
    EXPECT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kStop}));
  }
}

TEST_F(HostileHands, ASuspendStopsTheCameraThenTheScriptGoesOnAfterContinue) {
  std::unique_ptr<ChildProcess> host = startHost({"left", "wait", "1", "right", "wait", "30"});
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 10s));
  // Unlike SIGSTOP, SIGTSTP can be caught, which gives the host the chance to send the stop before
  // it is suspended.
  host->signal(SIGTSTP);
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 2; }, 5s)) << "no stop";
  EXPECT_EQ(received_[1].hex, kStop);
  EXPECT_TRUE(within(5s, [&] { return processState(host->pid()) == 'T'; })) << "not suspended";
  host->signal(SIGCONT);
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 3; }, 10s)) << "the script stopped";
  // The third frame is the script's next move; the left that the suspend broke off is not sent
  // again.
  EXPECT_EQ(received_[2].hex, kRight);
  host->signal(SIGTERM);
  EXPECT_EQ(host->wait(10s), std::optional<int>(128 + SIGTERM));
  ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 4; }, 5s));
  EXPECT_EQ(received_.back().hex, kStop);
}

TEST_F(HostileHands, ALineThatHoldsOffEndsTheHostInTimeWithTheStopLast) {
  // One signal and a burst must end alike: impatient repeats may neither cut the shutdown short
  // nor lose the stop.
  for (const int signals : {1, 3}) {
    SCOPED_TRACE(std::to_string(signals) + " SIGINT");
    received_.clear();
    std::unique_ptr<ChildProcess> host = startHost({"left", "wait", "0.3", "right", "wait", "30"});
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 1; }, 10s));
    // Output suspended on the line, as flow control or a stalled converter does, before the
    // right goes out.
    const int line = open(pty_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    // Suspending output acts on the terminal, not on one descriptor, so doing it through the
    // test's own descriptor also holds back what the host writes.
    ASSERT_EQ(tcflow(line, TCOOFF), 0);
    // The right is due 0.3 s after the left, so after 0.6 s the host has come to it and the signal
    // arrives while the line is held.
    std::this_thread::sleep_for(600ms);
    const auto start = tools_testing::Clock::now();
    for (int i = 0; i < signals; ++i) {
      host->signal(SIGINT);
      // Pending signals of the same number merge into one; the pause gives each SIGINT a chance to
      // be delivered separately.
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(host->wait(10s), std::optional<int>(130));
    EXPECT_LT(tools_testing::Clock::now() - start, 4s) << "the shutdown's bound is 2 s";
    // Output has to flow again before any frame the host left on the line can arrive.
    tcflow(line, TCOON);
    close(line);
    ASSERT_TRUE(receiveUntil([&] { return framesReceived() >= 2; }, 5s)) << "no stop";
    // Whatever the host left on the line comes before the test's own frame.
    ASSERT_TRUE(sendFromTest(kOtherCameraStop));
    EXPECT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kStop, kOtherCameraStop}))
        << "the held right must not follow the stop";
  }
}

TEST_F(HostileHands, ADevicePathThatIsNotUtf8IsUtf8InJson) {
  // "\xB1\xA8" is one character in GB2312 and no UTF-8 at all.
  const std::string odd = dir_.path() + "/line-\xB1\xA8";
  // The link gives the working line a name with the odd bytes in it, so the host can open it and
  // run normally.
  fs::create_symlink(pty_, odd);
  ChildProcess host({"/bin/sh", "-c",
                     "LC_ALL=zh_CN.GB2312 exec " + std::string(PTZHOST_PATH) + " --module " +
                         PTZ_MODULE_PATH + " --json --device '" + odd + "' goto 1"},
                    dir_.path());
  EXPECT_EQ(host.wait(20s), std::optional<int>(0)) << host.errors();
  const std::optional<std::string> start = host.readLine(5s);
  ASSERT_TRUE(start.has_value());
  // The same character is E6 8A A5 in UTF-8, so the path has to be converted from the locale's
  // encoding, not copied byte for byte.
  EXPECT_NE(start->find("\"device\":\"" + dir_.path() + "/line-\xE6\x8A\xA5\""), std::string::npos)
      << *start;
}

TEST_F(HostileHands, AGoToToAnUnknownPresetLeavesNoCameraMoving) {
  std::unique_ptr<ChildProcess> host = startHost({"left", "wait", "0.2", "goto", "9"});
  EXPECT_EQ(host->wait(10s), std::optional<int>(0)) << host->errors();
  stopSimulator();
  // The script asks for no stop, yet one must come before the go-to: a camera that ignores an
  // unknown preset would otherwise go on panning. The go-to's last byte is again the sum, 01+07+09
  // = 11 in hex.
  EXPECT_EQ(hexReceived(), (std::vector<std::string>{kLeft, kStop, "FF 01 00 07 00 09 11"}));
  EXPECT_NE(summary_.find("\"motion\":\"still\""), std::string::npos) << summary_;
}

struct LocaleCase {
  const char* locale;
  const char* description;  // UTF-8
};

TEST(HostileLocales, JsonIsUtf8InEveryLocaleAndTextStaysInTheLocales) {
  // The two GB locales expect the same simplified characters; Big5 expects the traditional ones,
  // which are different characters with different UTF-8 bytes.
  const LocaleCase cases[] = {
      {"zh_CN.GB2312", "PELCO-D,Brastok Pelco-D\xE5\x8D\x8F\xE8\xAE\xAE(2400bps)"},
      {"zh_CN.GB18030", "PELCO-D,Brastok Pelco-D\xE5\x8D\x8F\xE8\xAE\xAE(2400bps)"},
      {"zh_TW.Big5", "PELCO-D,Brastok Pelco-D\xE5\x8D\x94\xE8\xAD\xB0(2400bps)"},
  };
  testing_support::ScratchDir dir;
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.locale);
    ChildProcess version({"/bin/sh", "-c",
                          "LC_ALL=" + std::string(c.locale) + " exec " + PTZHOST_PATH +
                              " --module " + PTZ_MODULE_PATH + " --json --dry-run"},
                         dir.path());
    EXPECT_EQ(version.wait(20s), std::optional<int>(0));
    const std::string out = version.remainingOutput();
    EXPECT_NE(out.find("\"description\":\"" + std::string(c.description) + "\""), std::string::npos)
        << out;
    // The text form stays in the locale's own bytes.
    ChildProcess text({"/bin/sh", "-c",
                       "LC_ALL=" + std::string(c.locale) + " exec " + PTZHOST_PATH + " --module " +
                           PTZ_MODULE_PATH + " --dry-run"},
                      dir.path());
    EXPECT_EQ(text.wait(20s), std::optional<int>(0));
    // The two Chinese characters have other bytes in these locales than in UTF-8, so finding the
    // UTF-8 description here would mean the text form had been converted too.
    EXPECT_EQ(text.remainingOutput().find(c.description), std::string::npos);
  }
}

TEST(HostileLocales, ControlCharactersQuotedBackAreEscapedC1AsC0) {
  struct Case {
    const char* locale;
    const char* input;
    const char* quoted;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: unsplit,
  // \x9B31m would be read as the single value 9B31. The rows also show that the character counts
  // and not the byte: C2 9B is a control character in UTF-8 and is escaped, while C3 A9 is a
  // letter and passes unchanged.
  const Case cases[] = {
      {"C.UTF-8", "\x1b[31m\n", "'\\x1B[31m'"},
      {"C.UTF-8",
       "\xC2\x9B"
       "31m\n",
       "'\\xC2\\x9B31m'"},  // CSI as UTF-8
      {"en_US.ISO-8859-1",
       "\x9B"
       "31m\n",
       "'\\x9B31m'"},                                 // CSI as one byte
      {"C.UTF-8", "caf\xC3\xA9\n", "'caf\xC3\xA9'"},  // letters stay letters
  };
  testing_support::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    ChildProcess host({"/bin/sh", "-c",
                       "LC_ALL=" + std::string(c.locale) + " exec " + PTZHOST_PATH + " --module " +
                           PTZ_MODULE_PATH + " --dry-run -q"},
                      dir.path(), c.input);
    // The input is a script of one unknown command, so the run fails with status 1 even though
    // nothing is sent to a line.
    EXPECT_EQ(host.wait(20s), std::optional<int>(1));
    // The whole output is compared, so a raw control byte anywhere in the message would fail the
    // test.
    EXPECT_EQ(host.errors(),
              "ptzhost: line 1: unknown command " + std::string(c.quoted) + " (try help)\n");
  }
}

}  // namespace
