/*
 * Finds the deadlines that have passed and the one due next.
 */
#include "ptzgate/deadman.h"

namespace ptzgate {

std::vector<uint64_t> Deadman::expire(Clock::time_point now) {
  std::vector<uint64_t> expired;
  for (auto it = deadlines_.begin(); it != deadlines_.end();) {
    // A deadline equal to `now` has passed, so a timer set to next() finds its camera when it
    // fires on the dot.
    if (it->second <= now) {
      expired.push_back(it->first);
      it = deadlines_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::optional<Deadman::Clock::time_point> Deadman::next() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [camera, deadline] : deadlines_) {
    if (!earliest || deadline < *earliest) earliest = deadline;
  }
  return earliest;
}

}  // namespace ptzgate
