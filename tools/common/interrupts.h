// SIGINT, SIGTERM and SIGHUP (Ctrl-C, `kill`, `timeout`, a closed terminal) turned into an event
// the tool's main thread waits on, so that it ends in its own time and leaves the line in order.
//
// The signals are blocked in every thread (threads inherit the mask of the thread that starts
// them, the module's tour thread too) and taken by one thread of ours, so no signal ever lands
// inside the module or cuts a write to the line. The main thread sees the first signal as a
// value and as a wake-up of its waits, and shuts down.
//
// Signals often come in pairs: `timeout` and a terminal's Ctrl-C signal the process and then its
// process group, which holds it too. So a second signal that arrives within the shutdown's bound
// changes nothing: the shutdown runs to its end. Only a signal after that bound (the shutdown
// hangs) or a third one forces the exit, and before it the last resort runs (see LastResort).
//
// On Windows (interrupts_win32.cpp) the console's control events take the signals' place: Ctrl-C,
// Ctrl-Break and closing the console each count as SIGINT. waitReadable is POSIX's only; Windows
// code waits on handles and on the event of interrupts_win32.h.
#ifndef TOOLS_COMMON_INTERRUPTS_H
#define TOOLS_COMMON_INTERRUPTS_H

#include <chrono>
#include <functional>

namespace ptztools {

class Interrupts {
 public:
  // Call before any other thread starts. `shutdownBound`: how long the tool's shutdown may take
  // after the first signal. The watching thread lives as long as the process.
  explicit Interrupts(std::chrono::milliseconds shutdownBound);
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The first signal taken, or 0.
  int signal() const;

  // How many signals have been taken.
  int signalsTaken() const;

  // Waits for `duration`; false when a signal came first.
  bool sleepFor(std::chrono::duration<double> duration) const;

  enum class Wait { Readable, TimedOut, Interrupted };
  // Waits until the file descriptor `fd` has something to read (data, its end, or an error for the
  // read to report), a signal came, or `timeout` passed; a negative timeout waits for ever.
  Wait waitReadable(int fd,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) const;

  // What must still happen when a signal forces the exit (the camera's stop, the device's
  // settings): `action` runs on a thread of the watcher's, at most once and for at most
  // kLastResortBound, and then the process ends with status 128 + the signal. Registered from
  // construction to destruction, which waits for an action that is running.
  class LastResort {
   public:
    LastResort(Interrupts& interrupts, std::function<void()> action);
    ~LastResort();
    LastResort(const LastResort&) = delete;
    LastResort& operator=(const LastResort&) = delete;

   private:
    Interrupts& interrupts_;
    std::function<void()> action_;
  };
  static constexpr std::chrono::milliseconds kLastResortBound{500};

  struct State;

 private:
  static void watch(State* state);
  State* state_;  // shared with the watching thread, never freed
};

}  // namespace ptztools

#endif
