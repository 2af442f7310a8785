#include "ptzgate/systemd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <string>

#include "notify_socket.h"
#include "scratch_dir.h"

namespace ptzgate {
namespace {

using namespace std::chrono_literals;
using testing_support::NotifySocket;

// The environment a service manager gives, set for one test and taken back after it.
class ManagerEnvironment {
 public:
  ManagerEnvironment(const std::string& socket, const char* watchdogUsec = nullptr,
                     const char* watchdogPid = nullptr) {
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    set("WATCHDOG_USEC", watchdogUsec);
    set("WATCHDOG_PID", watchdogPid);
  }
  ~ManagerEnvironment() {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) unsetenv(name);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
};

TEST(SystemdNotifier, EachNotificationIsOneDatagramToThePathOrTheAbstractName) {
  testing_support::ScratchDir scratch;
  const std::string abstractName = "@ptzgate-test-" + std::to_string(getpid());
  for (const std::string& name : {scratch.path() + "/notify", abstractName}) {
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    ManagerEnvironment environment(name);
    SystemdNotifier notifier;
    ASSERT_TRUE(notifier.active()) << notifier.problem();
    notifier.ready("2 cameras, 1 of 1 lines up");
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=2 cameras, 1 of 1 lines up") << name;
    notifier.reloading("reloading");
    EXPECT_EQ(manager.next(), "RELOADING=1\nSTATUS=reloading");
    notifier.stopping("stopping: 2 cameras");
    EXPECT_EQ(manager.next(), "STOPPING=1\nSTATUS=stopping: 2 cameras");
    EXPECT_EQ(notifier.watchdogInterval().count(), 0);
  }
}

// Outside systemd nothing is sent and nothing fails; a socket that nobody reads never holds the
// caller (the datagrams it cannot take are lost).
TEST(SystemdNotifier, WithoutAManagerOrWithOneThatDoesNotReadNothingWaits) {
  unsetenv("NOTIFY_SOCKET");
  SystemdNotifier none;
  EXPECT_FALSE(none.active());
  EXPECT_TRUE(none.problem().empty());
  none.ready("up");

  for (const std::string& bad : {std::string("relative/path"), "/x/" + std::string(200, 'a')}) {
    ManagerEnvironment environment(bad);
    SystemdNotifier refused;
    EXPECT_FALSE(refused.active());
    EXPECT_FALSE(refused.problem().empty()) << bad;
  }

  testing_support::ScratchDir scratch;
  NotifySocket deaf(scratch.path() + "/deaf");
  ManagerEnvironment environment(deaf.name());
  SystemdNotifier notifier;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) notifier.status(std::string(1000, 'x'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // a hang would never return
}

// The watchdog is the process's own when WATCHDOG_PID is absent or names it; the pings come from
// the loop at half the interval, so a loop that does not run sends none.
TEST(SystemdNotifier, TheWatchdogPingsFromTheLoopAtHalfTheInterval) {
  testing_support::ScratchDir scratch;
  NotifySocket manager(scratch.path() + "/notify");
  const std::string self = std::to_string(getpid());
  {
    ManagerEnvironment environment(manager.name(), "400000", "1");
    EXPECT_EQ(SystemdNotifier().watchdogInterval().count(), 0);  // another process's
  }
  {
    ManagerEnvironment environment(manager.name(), "not a number");
    EXPECT_EQ(SystemdNotifier().watchdogInterval().count(), 0);
  }
  ManagerEnvironment environment(manager.name(), "400000", self.c_str());
  boost::asio::io_context io;  // outlives the notifier's timer
  SystemdNotifier notifier;
  EXPECT_EQ(notifier.watchdogInterval(), 200ms);
  notifier.startWatchdog(io);
  EXPECT_FALSE(manager.next(300ms));  // the loop has not run: nothing, not even the first
  const auto start = std::chrono::steady_clock::now();
  io.run_for(700ms);
  int pings = 0;
  while (auto message = manager.next(0ms)) {
    EXPECT_EQ(*message, "WATCHDOG=1");
    ++pings;
  }
  // At 0, 200, 400 and 600 ms of the loop's run; on a noisy machine each comes late and the
  // last ones may fall past the end. Never more often than that.
  EXPECT_GE(pings, 2);
  EXPECT_LE(pings, 4);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
}

// The journal is standard error only when JOURNAL_STREAM names the very stream of descriptor 2.
TEST(StderrIsJournal, OnlyWhenTheStreamsDeviceAndInodeMatch) {
  struct stat st {};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const struct Case {
    std::string value;
    bool journal;
  } cases[] = {
      {mine, true},
      {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1), false},
      {std::to_string(st.st_dev), false},
      {"", false},
      {"a:b", false},
  };
  for (const Case& c : cases) {
    setenv("JOURNAL_STREAM", c.value.c_str(), 1);
    EXPECT_EQ(stderrIsJournal(), c.journal) << c.value;
  }
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(stderrIsJournal());
}

}  // namespace
}  // namespace ptzgate
