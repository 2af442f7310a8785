// Interrupts on Windows: the console's control events stand in for the signals. Ctrl-C,
// Ctrl-Break and closing the console (and the session's log-off and shutdown) each count as
// SIGINT, so the tools end the same way and with the same status (130) as after Ctrl-C on a
// POSIX terminal.
//
// The console runs a handler on a new thread for each event, so no event lands in the middle
// of the module or of a write; the main thread sees the first as a value and as a wake-up of its
// waits. The counting follows the POSIX side: a second event within the shutdown's bound changes
// nothing, a later or a third one forces the exit after the last resort. Closing the console is
// the one event with a clock of its own: Windows ends the process as soon as the handler
// returns (and after a few seconds in any case), so the handler returns only when the shutdown
// had its time; the main thread normally ends the process before that.
//
// waitReadable is not provided here: Windows cannot wait on a pipe's handle for data, so Windows
// code waits on handles of its own and on interruptEvent().
#include <windows.h>

#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "common/interrupts.h"
#include "common/interrupts_win32.h"
#include "common/monotonic_clock.h"
#include "common/system_message_win32.h"

namespace ptztools {

struct Interrupts::State {
  std::chrono::milliseconds shutdownBound{0};
  std::atomic<int> signal{0};
  std::atomic<int> taken{0};
  std::atomic<MonotonicClock::rep> first{0};  // when the first event came
  HANDLE wake = nullptr;                      // manual reset, set by the first event

  SRWLOCK actionLock = SRWLOCK_INIT;  // held while the last resort runs, and to change it
  std::function<void()>* action = nullptr;
};

namespace {

constexpr int kSignal = SIGINT;

// The console calls its handlers without a context of ours: the process's one Interrupts.
std::atomic<Interrupts::State*> gState{nullptr};

DWORD WINAPI runLastResort(void* arg) {
  auto* state = static_cast<Interrupts::State*>(arg);
  AcquireSRWLockExclusive(&state->actionLock);
  std::function<void()>* action = state->action;
  state->action = nullptr;  // at most once
  if (action != nullptr) {
    try {
      (*action)();
    } catch (...) {
      // The process is ending anyway; what the action could not do stays undone.
    }
  }
  ReleaseSRWLockExclusive(&state->actionLock);
  return 0;
}

// Runs the last resort, if any, for at most its bound (a write that hangs must not keep the
// process alive), then ends the process at once, as _exit does on POSIX: no clean-up of the C
// runtime or the DLLs, either of which may be what hangs.
[[noreturn]] void forceExit(Interrupts::State* state) {
  HANDLE thread = CreateThread(nullptr, 0, runLastResort, state, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, static_cast<DWORD>(Interrupts::kLastResortBound.count()));
    CloseHandle(thread);
  }
  TerminateProcess(GetCurrentProcess(), 128 + kSignal);
  for (;;) Sleep(INFINITE);  // not reached: the process has ended
}

MonotonicClock::rep nowTicks() { return MonotonicClock::now().time_since_epoch().count(); }

BOOL WINAPI onControlEvent(DWORD type) {
  Interrupts::State* state = gState.load();
  if (state == nullptr) return FALSE;
  const MonotonicClock::rep now = nowTicks();
  const MonotonicClock::rep bound =
      std::chrono::duration_cast<MonotonicClock::duration>(state->shutdownBound).count();
  const int taken = state->taken.fetch_add(1) + 1;
  if (taken == 1) {
    state->first.store(now);
    state->signal.store(kSignal);
    SetEvent(state->wake);
  } else if (taken > 2 || now - state->first.load() > bound) {
    forceExit(state);
  }
  const bool closing =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (closing) {
    const MonotonicClock::rep left = state->first.load() + bound - nowTicks();
    if (left > 0) Sleep(static_cast<DWORD>(left / 1000000 + 1));
    forceExit(state);
  }
  return TRUE;  // handled: Ctrl-C and Ctrl-Break leave the process running
}

}  // namespace

void* interruptEvent() {
  Interrupts::State* state = gState.load();
  return state != nullptr ? state->wake : nullptr;
}

Interrupts::Interrupts(std::chrono::milliseconds shutdownBound) : state_(new State) {
  state_->shutdownBound = shutdownBound;
  state_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->wake == nullptr)
    throw std::runtime_error("cannot create an event: " + systemMessage(GetLastError()));
  gState.store(state_);
  // A console that was told to ignore Ctrl-C for this process (a new process group) keeps doing
  // so, as an ignored SIGINT stays ignored on POSIX; the other events still come.
  if (!SetConsoleCtrlHandler(onControlEvent, TRUE)) {
    throw std::runtime_error("cannot take the console's control events: " +
                             systemMessage(GetLastError()));
  }
}

int Interrupts::signal() const { return state_->signal.load(); }

int Interrupts::signalsTaken() const { return state_->taken.load(); }

bool Interrupts::sleepFor(std::chrono::duration<double> duration) const {
  const auto deadline =
      MonotonicClock::now() + std::chrono::duration_cast<MonotonicClock::duration>(duration);
  for (;;) {
    if (signal() != 0) return false;
    const auto left = deadline - MonotonicClock::now();
    if (left <= MonotonicClock::duration::zero()) return true;
    // Rounded up, so that a wait never ends early; the loop takes care of a late start.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    WaitForSingleObject(state_->wake, static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
  }
}

Interrupts::LastResort::LastResort(Interrupts& interrupts, std::function<void()> action)
    : interrupts_(interrupts), action_(std::move(action)) {
  AcquireSRWLockExclusive(&interrupts_.state_->actionLock);
  interrupts_.state_->action = &action_;
  ReleaseSRWLockExclusive(&interrupts_.state_->actionLock);
}

Interrupts::LastResort::~LastResort() {
  AcquireSRWLockExclusive(&interrupts_.state_->actionLock);
  if (interrupts_.state_->action == &action_) interrupts_.state_->action = nullptr;
  ReleaseSRWLockExclusive(&interrupts_.state_->actionLock);
}

}  // namespace ptztools
