// The tools' core: what ptzhost, ptzsim and ptzgate share. One event loop (Boost.Asio), one
// clock, one lock type, and a few deep units:
//
//   words ──▶ commands.h ──Command──▶ session.h ──Control──▶ module (driver object per camera)
//   (argv, a script line,   parse, describe     Session, Camera       │ SendFn(PtzDrv*, frame)
//    a key, a web request)                       routes by PtzDrv*  ◀─┘ (any thread: the loop's
//                                                      │                 own, or the module's tour
//                                                      ▼ frame           thread, handed over)
//                                                 line.h: Line ──pulls from── FrameSource (FIFO,
//                                                   open exclusive, settings,    or a policy of
//                                                   pacing, settle, flush        the gateway's)
//                                                      │ written ──▶ frames.h (decode, describe)
//                                                      ▼                  ──▶ report.h (text/JSON)
//                                                 serial_port (tty, COM port) ──▶ camera
//
//   core.h (this file): the Loop (io_context, signals as events on it, the bounded shutdown and
//   the last resort), Clock, Mutex.   os.h: what Asio does not do, a file per concern per OS.
//
// Everything runs on the loop's one thread, except the module's tour threads (their frames are
// handed to the loop, see session.h) and, on Windows, the console's own threads.
#ifndef TOOLS_CORE_CORE_H
#define TOOLS_CORE_CORE_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "core/lock.h"

namespace asio = boost::asio;

namespace ptztools {

// The one clock: pacing, holds, waits and time stamps.
using Clock = std::chrono::steady_clock;
using Timer = asio::steady_timer;

// The one lock type (Mutex, Condition): core/lock.h.

// The loop and the process's ways out.
//
// The signals that end a tool (SIGINT, SIGTERM, SIGHUP and the others listed in os.h; on
// Windows Ctrl-C, Ctrl-Break and closing the console) are taken by a thread of the OS layer and
// handed to the loop as one event, so that none lands inside the module or cuts a write. The
// first starts the tool's shutdown (onInterrupt), which has `shutdownBound` to end. Signals come
// in pairs (`timeout` and a terminal signal the process and then its group), so a second within
// the bound changes nothing; a third, or any after the bound, forces the exit. So does the bound
// itself running out: a shutdown stuck in the module or in a line that holds off must still end.
// A forced exit runs the last resort (the camera's stop written last, the line's and the
// terminal's settings given back) for at most kLastResortBound, then ends with 128 + the signal.
class Loop {
 public:
  // Call first in main, before any other thread starts (they inherit the blocked signals).
  explicit Loop(std::chrono::milliseconds shutdownBound);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Empty, or why the signals cannot be taken (the tool cannot end safely then).
  const std::string& error() const { return error_; }

  asio::io_context& io() { return io_; }

  // Runs the loop until there is nothing left to do or stop() is called.
  void run();
  void stop() { io_.stop(); }

  // Called on the loop at the first signal.
  void onInterrupt(std::function<void(int signal)> handler);

  // A signal that suspends the process (SIGTSTP, SIGTTIN, SIGTTOU) is held back and handed to
  // the loop instead: `handler` gets what suspends the process, to call once the camera has its
  // stop; it returns after SIGCONT, and the tool goes on. Without a handler the process is
  // suspended at once.
  using Suspend = std::function<void()>;
  void onSuspend(std::function<void(Suspend suspend)> handler);

  // A daemon's SIGHUP asks it to reread its configuration: with a handler set, SIGHUP is handed
  // to the loop (`handler` runs there) and neither ends the tool nor counts as a signal taken.
  // Without one it ends the tool as the other signals do. Windows has no such signal (closing
  // the console, its SIGHUP, always ends the tool).
  void onReread(std::function<void()> handler);

  // The first signal taken, or 0; how many have been taken.
  int signal() const;
  int signalsTaken() const;

  // What a forced exit must still do. Runs on a thread of the OS layer, while the loop's thread
  // may be stuck anywhere: it must only use what is safe from there (write(2) on a descriptor,
  // tcflush, tcsetattr). Replaced by each call; an empty function clears it. Once a forced exit
  // has begun, a call waits for the process to end, so that nothing the last resort uses is
  // destroyed under it: clear it before letting go of what it uses.
  void setLastResort(std::function<void()> action);
  static constexpr std::chrono::milliseconds kLastResortBound{500};

  struct State;  // shared with the OS layer's threads, which outlive the loop

 private:
  asio::io_context io_;
  std::function<void(int)> onInterrupt_;
  std::function<void(Suspend)> onSuspend_;
  std::function<void()> onReread_;
  std::string error_;
  State* state_;
};

// "ptzhost (PelcoD_Brastok) 1.0.0" and what the project is: the first lines of --version.
void printVersion(const char* program);
// "1.0.0": the project's version, for a daemon's log.
const char* versionNumber();

}  // namespace ptztools

#endif
