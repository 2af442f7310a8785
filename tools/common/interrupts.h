// SIGINT, SIGTERM and SIGHUP (Ctrl-C, `kill`, a closed terminal) turned into an event the tool's
// main thread waits on, so that it ends in its own time and leaves the line in order.
//
// The signals are blocked in every thread (threads inherit the mask of the thread that starts
// them, the module's tour thread too) and taken by one thread of ours, so no signal ever lands
// inside the module or cuts a write to the line. The main thread sees the signal as a value and
// as a wake-up of its waits. A second signal ends the process at once, for a shutdown that hangs.
#ifndef TOOLS_COMMON_INTERRUPTS_H
#define TOOLS_COMMON_INTERRUPTS_H

#include <chrono>

namespace ptztools {

class Interrupts {
 public:
  // Call before any other thread starts. The watching thread lives as long as the process.
  Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The first signal taken, or 0.
  int signal() const;

  // Waits for `duration`; false when a signal came first.
  bool sleepFor(std::chrono::duration<double> duration) const;

  enum class Wait { Readable, TimedOut, Interrupted };
  // Waits until the file descriptor `fd` has something to read (data, its end, or an error for the
  // read to report), a signal came, or `timeout` passed; a negative timeout waits for ever.
  Wait waitReadable(int fd,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) const;

 private:
  struct State;
  static void watch(State* state);
  State* state_;  // shared with the watching thread, never freed
};

}  // namespace ptztools

#endif
