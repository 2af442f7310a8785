#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/interrupts.h"

namespace ptztools {

struct Interrupts::State {
  std::chrono::milliseconds shutdownBound{0};
  std::atomic<int> signal{0};
  std::atomic<int> taken{0};
  std::chrono::steady_clock::time_point first;  // the watcher's own
  int wakeRead = -1;
  int wakeWrite = -1;

  std::mutex actionMutex;  // held while the last resort runs, and to change it
  std::function<void()>* action = nullptr;
};

namespace {

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Runs the last resort, if any, with a bound (a write that hangs must not keep the process
// alive), then ends the process.
[[noreturn]] void forceExit(Interrupts::State* state, int sig) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the action's thread, which may outlive the wait below by the moment until _exit.
  Done* done = new Done;
  std::thread([state, done] {
    {
      std::lock_guard<std::mutex> lock(state->actionMutex);
      if (state->action != nullptr) {
        std::function<void()>* action = state->action;
        state->action = nullptr;  // at most once
        (*action)();
      }
    }
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait_for(lock, Interrupts::kLastResortBound, [done] { return done->done; });
  _exit(128 + sig);
}

}  // namespace

Interrupts::Interrupts(std::chrono::milliseconds shutdownBound) : state_(new State) {
  state_->shutdownBound = shutdownBound;
  const sigset_t set = handledSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    throw std::runtime_error("cannot block signals");
  int fds[2];
  if (pipe(fds) != 0)
    throw std::runtime_error(std::string("cannot create a pipe: ") + strerror(errno));
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  state_->wakeRead = fds[0];
  state_->wakeWrite = fds[1];
  // The thread and its state live as long as the process: a signal may come at any moment, also
  // while the objects of main are being destroyed.
  std::thread(&Interrupts::watch, state_).detach();
}

void Interrupts::watch(State* state) {
  const sigset_t set = handledSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    const auto now = std::chrono::steady_clock::now();
    const int taken = state->taken.fetch_add(1) + 1;
    if (taken == 1) {
      state->first = now;
      state->signal.store(sig);
      const char byte = 1;
      while (write(state->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
      }
      continue;
    }
    // The second of a pair, while the shutdown that the first one started is under way.
    if (taken == 2 && now - state->first <= state->shutdownBound) continue;
    forceExit(state, sig);
  }
}

int Interrupts::signal() const { return state_->signal.load(); }

int Interrupts::signalsTaken() const { return state_->taken.load(); }

bool Interrupts::sleepFor(std::chrono::duration<double> duration) const {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  for (;;) {
    if (signal() != 0) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // Rounded up, so that a wait never ends early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd wake{state_->wakeRead, POLLIN, 0};
    poll(&wake, 1, static_cast<int>(ms > 1000 ? 1000 : ms));
  }
}

Interrupts::Wait Interrupts::waitReadable(int fd, std::chrono::milliseconds timeout) const {
  const bool forever = timeout.count() < 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (signal() != 0) return Wait::Interrupted;
    int ms = -1;
    if (!forever) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Wait::TimedOut;
      ms = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {state_->wakeRead, POLLIN, 0}};
    const int n = poll(fds, 2, ms);
    if (n < 0 && errno != EINTR) return Wait::Readable;  // let the read report the fault
    if (signal() != 0) return Wait::Interrupted;
    if (n > 0 && fds[0].revents != 0) return Wait::Readable;
  }
}

Interrupts::LastResort::LastResort(Interrupts& interrupts, std::function<void()> action)
    : interrupts_(interrupts), action_(std::move(action)) {
  std::lock_guard<std::mutex> lock(interrupts_.state_->actionMutex);
  interrupts_.state_->action = &action_;
}

Interrupts::LastResort::~LastResort() {
  std::lock_guard<std::mutex> lock(interrupts_.state_->actionMutex);
  if (interrupts_.state_->action == &action_) interrupts_.state_->action = nullptr;
}

}  // namespace ptztools
