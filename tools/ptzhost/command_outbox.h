// The keys' commands on their way to the camera: they wait here until the line has written the
// frames of the one before.
//
// The line carries one frame per frame time (29 ms at 2400 bps) and the transport waits for it;
// the keys come whenever they come, a held key 30 times a second. So the commands wait here, and
// moves that the line has not taken yet give way to newer ones: at most one move waits at any
// time, the latest, since a Pelco-D motion frame replaces the one before it anyway. A stop also
// makes a waiting move pointless and takes its place. Stops and every other command (presets,
// speed, tour) keep their order, and stops are never dropped; another command is only not
// queued twice in a row (a held preset key repeats it 30 times a second).
#ifndef TOOLS_PTZHOST_COMMAND_OUTBOX_H
#define TOOLS_PTZHOST_COMMAND_OUTBOX_H

#include <deque>

#include "core/commands.h"

namespace ptzhost {

class CommandOutbox {
 public:
  void post(const ptztools::Command& command);

  // The next command, taken out; false when none waits or the outbox is closed and empty.
  bool take(ptztools::Command& command);

  // No more commands. `keepWaiting`: what waits is still sent (the user quit after typing
  // it); otherwise it is dropped (a signal ends the host, whose shutdown stops the camera).
  void close(bool keepWaiting);
  bool closed() const { return closed_; }

  // What waits, oldest first.
  const std::deque<ptztools::Command>& waiting() const { return waiting_; }

 private:
  std::deque<ptztools::Command> waiting_;
  bool closed_ = false;
};

}  // namespace ptzhost

#endif
