/*
 * Passes signals from a dedicated thread to the waiting functions through an atomic flag and a
 * pipe. The flag says which signal came; the pipe wakes a poll that is already sleeping.
 */
#include "ptzhost/interrupts.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace ptzhost {
namespace {

// Used for both the mask and sigwait, which must agree: sigwait needs its signals blocked.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// The mask is set before the thread starts, so the thread inherits it. The detached thread keeps
// using this object, which must therefore live until the process ends.
Interrupts::Interrupts() {
  const sigset_t set = handledSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    throw std::runtime_error("cannot block signals");
  int fds[2];
  if (pipe(fds) != 0)
    throw std::runtime_error(std::string("cannot create a pipe: ") + strerror(errno));
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  // Lives as long as the process; it holds no resource that needs cleaning up.
  std::thread(&Interrupts::watch, this).detach();
}

void Interrupts::watch(Interrupts* self) {
  const sigset_t set = handledSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    int expected = 0;
    // Only the first signal is stored. A second exits without destructors or exit handlers, with
    // status 130 for SIGINT (128 + 2).
    if (!self->signal_.compare_exchange_strong(expected, sig)) _exit(128 + sig);
    const char byte = 1;
    // Written after the flag is set, so a woken thread finds it. Nobody reads the byte, so the
    // pipe stays readable for later waits.
    while (write(self->wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

bool Interrupts::sleepFor(std::chrono::duration<double> duration) const {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  for (;;) {
    if (signal() != 0) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // Rounded up, so that a wait never ends early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd wake{wakeRead_, POLLIN, 0};
    // Sleeps at most a second at a time, which keeps the value within int; 2.5 s takes about three
    // rounds. The result is ignored because the loop rechecks flag and deadline.
    poll(&wake, 1, static_cast<int>(ms > 1000 ? 1000 : ms));
  }
}

bool Interrupts::waitReadable(int fd) const {
  for (;;) {
    if (signal() != 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) return true;  // let the read report the fault
    if (signal() != 0) return false;
    // Any event counts, hang-up and error included, so the caller's read finds out which. A signal
    // wins over waiting data.
    if (n > 0 && fds[0].revents != 0) return true;
  }
}

}  // namespace ptzhost
