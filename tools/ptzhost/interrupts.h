// SIGINT, SIGTERM and SIGHUP turned into an event the host's main thread can wait on.
//
// The signals are blocked in every thread (the module's tour thread inherits the mask of the
// thread that starts it) and taken by one thread of ours with sigwait, so no signal ever lands
// inside the module or cuts a write to the line. The main thread sees a flag and a pipe that
// becomes readable. A second signal ends the process at once, for a shutdown that hangs.
#ifndef TOOLS_PTZHOST_INTERRUPTS_H
#define TOOLS_PTZHOST_INTERRUPTS_H

#include <atomic>
#include <chrono>

namespace ptzhost {

class Interrupts {
 public:
  // Call before any other thread starts.
  Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The signal taken, or 0.
  int signal() const { return signal_.load(); }

  // Waits for `duration`; false when a signal came first.
  bool sleepFor(std::chrono::duration<double> duration) const;

  // Waits until `fd` is readable (true) or a signal came (false).
  bool waitReadable(int fd) const;

 private:
  static void watch(Interrupts* self);
  std::atomic<int> signal_{0};
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

}  // namespace ptzhost

#endif
