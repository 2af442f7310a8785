/*
 * Queues camera commands between the key presses and the line, thinning the queue as each command
 * is posted, so that taking one just pops the front.
 */
#include "ptzhost/command_outbox.h"

#include <algorithm>

namespace ptzhost {

using ptztools::Command;

void CommandOutbox::post(const Command& command) {
  if (closed_) return;
  if (ptztools::isMotionCode(command.code) || command.code == PTZ_STOP) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [](const Command& c) { return ptztools::isMotionCode(c.code); }),
                   waiting_.end());
  }
  // A held preset or tour key repeats its command: once waiting is enough.
  const bool repeat = !waiting_.empty() && command.code != PTZ_STOP && waiting_.back() == command;
  // Compares with the newest waiting command alone: goto 1, goto 2, goto 1 all queue, but a second
  // goto 1 right behind them does not.
  if (!repeat) waiting_.push_back(command);
}

bool CommandOutbox::take(Command& command) {
  if (waiting_.empty()) return false;
  command = std::move(waiting_.front());
  waiting_.pop_front();
  return true;
}

void CommandOutbox::close(bool keepWaiting) {
  closed_ = true;
  if (!keepWaiting) waiting_.clear();
}

}  // namespace ptzhost
