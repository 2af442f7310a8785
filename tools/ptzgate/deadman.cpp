/*
 * Keeps each deadline twice, by camera for lookup and by time for the earliest, and changes both
 * together.
 */
#include "ptzgate/deadman.h"

namespace ptzgate {

void Deadman::armUntil(uint64_t camera, Clock::time_point deadline) {
  auto [it, fresh] = deadlines_.emplace(camera, deadline);
  if (!fresh) {
    // The set's key holds the old deadline, so it goes before that is overwritten; left behind, it
    // would expire the camera early.
    order_.erase({it->second, camera});
    it->second = deadline;
  }
  order_.insert({deadline, camera});
}

void Deadman::disarm(uint64_t camera) {
  auto it = deadlines_.find(camera);
  if (it == deadlines_.end()) return;
  order_.erase({it->second, camera});
  deadlines_.erase(it);
}

std::vector<uint64_t> Deadman::expire(Clock::time_point now) {
  std::vector<uint64_t> expired;
  // A deadline equal to `now` has passed.
  while (!order_.empty() && order_.begin()->first <= now) {
    const uint64_t camera = order_.begin()->second;
    order_.erase(order_.begin());
    deadlines_.erase(camera);
    expired.push_back(camera);
  }
  return expired;
}

std::optional<Deadman::Clock::time_point> Deadman::next() const {
  if (order_.empty()) return std::nullopt;
  return order_.begin()->first;
}

}  // namespace ptzgate
