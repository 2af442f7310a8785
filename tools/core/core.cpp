#include "core/core.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/os.h"

namespace ptztools {

// Shared with the OS layer's signal thread and the shutdown's watchdog, which may run while the
// Loop is being destroyed or after it: never freed.
struct Loop::State {
  std::chrono::milliseconds shutdownBound{0};
  std::atomic<int> signal{0};
  std::atomic<int> taken{0};
  std::atomic<Clock::rep> first{0};

  Mutex mutex;  // guards the fields below
  asio::io_context* io = nullptr;
  std::function<void(int)>* handler = nullptr;
  std::function<void(Loop::Suspend)>* suspendHandler = nullptr;
  std::function<void()>* rereadHandler = nullptr;
  std::function<void()> lastResort;
  bool lastResortTaken = false;  // a forced exit is under way

  // Runs the last resort, if any, with a bound (a write that hangs must not keep the process
  // alive), then ends the process.
  [[noreturn]] void forceExit(int sig) {
    std::function<void()> action;
    {
      std::lock_guard<Mutex> lock(mutex);
      if (!lastResortTaken) action = lastResort;  // at most once
      lastResortTaken = true;
    }
    if (action) os::runBounded(action, kLastResortBound);
    os::exitNow(128 + sig);
  }

  // Hands a signal that asks to reread the configuration to the loop, when a handler is set.
  bool postReread() {
    std::lock_guard<Mutex> lock(mutex);
    if (io == nullptr || rereadHandler == nullptr || !*rereadHandler) return false;
    std::function<void()>* handler = rereadHandler;
    asio::post(*io, [handler] {
      if (*handler) (*handler)();
    });
    return true;
  }

  static void take(void* context, int sig) {
    auto* state = static_cast<State*>(context);
    if (os::asksReread(sig) && state->postReread()) return;
    if (os::suspends(sig)) {
      std::lock_guard<Mutex> lock(state->mutex);
      if (state->io == nullptr || state->suspendHandler == nullptr || !*state->suspendHandler) {
        os::suspendNow();
        return;
      }
      std::function<void(Loop::Suspend)>* handler = state->suspendHandler;
      asio::post(*state->io, [handler] { (*handler)(os::suspendNow); });
      return;
    }
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const int taken = state->taken.fetch_add(1) + 1;
    if (taken == 1) {
      state->first.store(now);
      state->signal.store(sig);
      // The bound runs from the first signal, whatever the loop is doing meanwhile.
      os::startThread([state, sig] {
        os::sleepFor(state->shutdownBound);
        state->forceExit(sig);
      });
      std::lock_guard<Mutex> lock(state->mutex);
      if (state->io != nullptr && state->handler != nullptr) {
        std::function<void(int)>* handler = state->handler;
        asio::post(*state->io, [handler, sig] {
          if (*handler) (*handler)(sig);
        });
      }
      return;
    }
    const auto since = Clock::duration(now - state->first.load());
    // The second of a pair, while the shutdown that the first one started is under way.
    if (taken == 2 && since <= state->shutdownBound) return;
    state->forceExit(sig);
  }
};

Loop::Loop(std::chrono::milliseconds shutdownBound) : state_(new State) {
  state_->shutdownBound = shutdownBound;
  state_->io = &io_;
  state_->handler = &onInterrupt_;
  state_->suspendHandler = &onSuspend_;
  state_->rereadHandler = &onReread_;
  error_ = os::watchSignals(&State::take, state_);
}

Loop::~Loop() {
  std::lock_guard<Mutex> lock(state_->mutex);
  state_->io = nullptr;
  state_->handler = nullptr;
  state_->suspendHandler = nullptr;
  state_->rereadHandler = nullptr;
}

void Loop::run() {
  io_.restart();
  io_.run();
}

// Set under the lock the signal thread reads them under: a signal may come at any moment.
void Loop::onInterrupt(std::function<void(int)> handler) {
  std::lock_guard<Mutex> lock(state_->mutex);
  onInterrupt_ = std::move(handler);
}

void Loop::onSuspend(std::function<void(Suspend)> handler) {
  std::lock_guard<Mutex> lock(state_->mutex);
  onSuspend_ = std::move(handler);
}

void Loop::onReread(std::function<void()> handler) {
  std::lock_guard<Mutex> lock(state_->mutex);
  onReread_ = std::move(handler);
}

int Loop::signal() const { return state_->signal.load(); }

int Loop::signalsTaken() const { return state_->taken.load(); }

void Loop::setLastResort(std::function<void()> action) {
  {
    std::lock_guard<Mutex> lock(state_->mutex);
    if (!state_->lastResortTaken) {
      state_->lastResort = std::move(action);
      return;
    }
  }
  // A forced exit is running the last resort, which may use what the caller is about to let
  // go; the process ends within the last resort's bound.
  for (;;) os::sleepFor(std::chrono::seconds(1));
}

#ifdef BOOST_NO_EXCEPTIONS
}  // namespace ptztools

// Built without exceptions, Boost calls these where it would throw: only for faults the tools
// never cause (the loop's own resources failing), so they end the process with the reason.
namespace boost {
void throw_exception(const std::exception& e) {
  std::fprintf(stderr, "fatal: %s\n", e.what());
  std::abort();
}
void throw_exception(const std::exception& e, const boost::source_location&) { throw_exception(e); }
}  // namespace boost

namespace ptztools {
#endif

// PELCOD_VERSION and PELCOD_DESCRIPTION come from the project's own declaration in the build.
void printVersion(const char* program) {
  std::printf("%s (PelcoD_Brastok) %s\n%s\n", program, PELCOD_VERSION, PELCOD_DESCRIPTION);
}

const char* versionNumber() { return PELCOD_VERSION; }

}  // namespace ptztools
