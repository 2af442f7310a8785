#include "common/interrupts.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace ptztools {

struct Interrupts::State {
  std::atomic<int> signal{0};
  int wakeRead = -1;
  int wakeWrite = -1;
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

}  // namespace

Interrupts::Interrupts() : state_(new State) {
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
    int expected = 0;
    if (!state->signal.compare_exchange_strong(expected, sig)) _exit(128 + sig);
    const char byte = 1;
    while (write(state->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

int Interrupts::signal() const { return state_->signal.load(); }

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

}  // namespace ptztools
