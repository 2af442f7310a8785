// The OS layer on POSIX: its set-up, the signals, threads and the way out.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

namespace {

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&set, s);
  return set;
}

bool outputClosedAtStart = false;

}  // namespace

void prepareProcess() {
  // Before anything else opens a file: a closed 0, 1 or 2 would be taken by it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) outputClosedAtStart = true;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

bool standardOutputClosed() { return outputClosedAtStart; }

std::string programDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<std::size_t>(n));
  const std::size_t slash = self.find_last_of('/');
  return slash == std::string::npos ? "" : self.substr(0, slash == 0 ? 1 : slash);
}

std::string watchSignals(void (*take)(void*, int), void* context) {
  const sigset_t set = endingSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return "cannot block signals";
  std::thread([take, context] {
    const sigset_t signals = endingSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) == 0) take(context, sig);
    }
  }).detach();
  return "";
}

void runBounded(std::function<void()> action, std::chrono::milliseconds bound) {
  struct Done {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    bool done = false;
  };
  // Shared with the thread, which may outlive this wait by the moment until the process ends.
  Done* done = new Done;
  std::thread([done, action = std::move(action)] {
    action();
    pthread_mutex_lock(&done->mutex);
    done->done = true;
    pthread_cond_broadcast(&done->cv);
    pthread_mutex_unlock(&done->mutex);
  }).detach();
  timespec at{};
  clock_gettime(CLOCK_REALTIME, &at);
  at.tv_sec += static_cast<time_t>(bound.count() / 1000);
  at.tv_nsec += static_cast<long>(bound.count() % 1000) * 1000000;
  if (at.tv_nsec >= 1000000000) {
    ++at.tv_sec;
    at.tv_nsec -= 1000000000;
  }
  pthread_mutex_lock(&done->mutex);
  while (!done->done && pthread_cond_timedwait(&done->cv, &done->mutex, &at) == 0) {
  }
  pthread_mutex_unlock(&done->mutex);
}

void startThread(std::function<void()> action) { std::thread(std::move(action)).detach(); }

bool asksReread(int sig) { return sig == SIGHUP; }

bool suspends(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// SIGSTOP cannot be blocked: the process stops at once, and kill() returns after SIGCONT.
void suspendNow() { kill(getpid(), SIGSTOP); }

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void exitNow(int status) { _exit(status); }

std::string lastError() { return reason(); }

}  // namespace os
}  // namespace ptztools
