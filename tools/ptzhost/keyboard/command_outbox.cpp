/*
 * Queues commands between threads under one mutex, with posted_ waking a blocked take().
 * Superseded moves are removed as new commands are posted; after close(), posts are ignored and
 * take() hands out what was kept.
 */
#include "ptzhost/keyboard/command_outbox.h"

#include <algorithm>

#include "ptzhost/keyboard/key_controller.h"

namespace ptzhost {

void CommandOutbox::post(const Command& command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    if (isMotionCode(command.code) || command.code == PTZ_STOP) {
      // With goto and left waiting, a stop leaves goto, stop; the goto keeps its place.
      waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                    [](const Command& c) { return isMotionCode(c.code); }),
                     waiting_.end());
    }
    // A held preset or tour key repeats its command: once waiting is enough.
    const bool repeat = !waiting_.empty() && command.code != PTZ_STOP && waiting_.back() == command;
    if (!repeat) waiting_.push_back(command);
  }
  posted_.notify_one();
}

bool CommandOutbox::take(Command& command) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping too, so a post or close that came earlier is not
  // missed.
  posted_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
  if (waiting_.empty()) return false;
  command = std::move(waiting_.front());
  waiting_.pop_front();
  return true;
}

void CommandOutbox::close(bool keepWaiting) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (!keepWaiting) waiting_.clear();
  }
  posted_.notify_all();
}

std::deque<Command> CommandOutbox::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace ptzhost
