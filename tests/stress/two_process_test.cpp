// Two host processes sharing one settings file: concurrent writers must not lose each other's keys,
// and a writer killed at any point must never leave a file that lost keys written before.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "driver/speed_store.h"
#include "driver_test.h"
#include "platform/posix/ini_text.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

using testing_support::ScratchWorkingDir;

constexpr unsigned kPerWriter = 1000;
constexpr unsigned kSeedSpeed = 1;

// Starts the writer for cameras first..first+count-1; with `progressFd` its progress goes there.
pid_t startWriter(unsigned first, unsigned count, unsigned speed, int progressFd = -1) {
  const std::string a = std::to_string(first), b = std::to_string(count), c = std::to_string(speed);
  char* argv[] = {const_cast<char*>(PELCOD_SPEED_WRITER),
                  const_cast<char*>(a.c_str()),
                  const_cast<char*>(b.c_str()),
                  const_cast<char*>(c.c_str()),
                  const_cast<char*>(progressFd >= 0 ? "--progress" : nullptr),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (progressFd >= 0) posix_spawn_file_actions_adddup2(&actions, progressFd, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, PELCOD_SPEED_WRITER, &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string fileText() { return testing_support::readFile(testing_support::kSpeedPath); }

// The value of camera `id` as the file's text has it (independently of the module's cache), or -1.
long storedValue(const std::string& text, unsigned id) {
  ini::Span value;
  if (!ini::findValue(ini::Span{text.data(), text.size()}, pelcod::kSpeedSection,
                      std::to_string(id).c_str(), &value)) {
    return -1;
  }
  return static_cast<long>(ini::parseInteger(value));
}

// Every camera of both writers in the file, at the seed speed.
void seedFile() {
  ASSERT_EQ(mkdir("ini", 0755), 0);
  std::string text = "[PelcoD_Brastok]\r\n";
  for (unsigned id = 1; id <= 2 * kPerWriter; ++id) {
    text += std::to_string(id) + "=" + std::to_string(kSeedSpeed) + "\r\n";
  }
  std::ofstream out("ini/.seed", std::ios::binary);
  out << text;
  out.close();
  ASSERT_EQ(rename("ini/.seed", "ini/PTZ.ini"), 0);
}

TEST(TwoProcesses, ConcurrentWritersKeepEveryKey) {
  ScratchWorkingDir dir;
  ASSERT_FALSE(dir.path().empty());
  const pid_t a = startWriter(1, kPerWriter, 2000);
  const pid_t b = startWriter(kPerWriter + 1, kPerWriter, 5000);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitExit(a), 0);
  EXPECT_EQ(waitExit(b), 0);

  const std::string text = fileText();
  int wrong = 0;
  for (unsigned i = 0; i < kPerWriter; ++i) {
    const unsigned idA = 1 + i, idB = kPerWriter + 1 + i;
    wrong += storedValue(text, idA) != 2000 + i;
    wrong += storedValue(text, idB) != 5000 + i;
    // And through the module, as the next object of each camera reads it.
    wrong += pelcod::loadSpeed(idA) != 2000 + i;
    wrong += pelcod::loadSpeed(idB) != 5000 + i;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TwoProcesses, KilledWriterNeverLosesEarlierKeys) {
  ScratchWorkingDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_NO_FATAL_FAILURE(seedFile());

  // Kill the writer at several points of its loop; each time the file must hold every camera,
  // with the new speed for every one it reported done.
  unsigned done = 0;
  for (unsigned round = 1; round <= 5; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const unsigned first = 1 + done;
    const pid_t pid = startWriter(first, kPerWriter - done, 7000 + done, pipeFds[1]);
    close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    FILE* progress = fdopen(pipeFds[0], "r");
    ASSERT_NE(progress, nullptr);
    unsigned reported = 0, n = 0;
    while (reported < 20 * round && fscanf(progress, "%u", &n) == 1) reported = n;
    kill(pid, SIGKILL);
    // Whatever it reported after the decision to kill is also done.
    while (fscanf(progress, "%u", &n) == 1) reported = n;
    fclose(progress);
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);

    const std::string text = fileText();
    int lost = 0, stale = 0;
    for (unsigned id = 1; id <= 2 * kPerWriter; ++id) {
      const long value = storedValue(text, id);
      if (value < 0) ++lost;
      if (id < first + reported && value != static_cast<long>(7000 + id - 1)) ++stale;
      if (id > first + reported && id <= kPerWriter && value != kSeedSpeed) ++stale;
    }
    EXPECT_EQ(lost, 0) << "round " << round;
    EXPECT_EQ(stale, 0) << "round " << round;
    done += reported;
  }

  // A writer after the kills (with a leftover temporary file in the directory) still works.
  constexpr unsigned kAfter = 100;
  const pid_t rest = startWriter(1 + done, kAfter, 7000 + done);
  ASSERT_GT(rest, 0);
  EXPECT_EQ(waitExit(rest), 0);
  const std::string text = fileText();
  int wrong = 0;
  for (unsigned id = 1; id <= 2 * kPerWriter; ++id) {
    const bool rewritten = id <= done + kAfter;
    wrong += storedValue(text, id) != (rewritten ? 7000 + id - 1 : kSeedSpeed);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
