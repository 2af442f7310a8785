// The end of every move: each moving camera has a deadline, which a hold's repeats move on; a
// camera whose deadline passes gets its stop. The deadlines are kept in order, so that arming,
// the next deadline and what expired cost no more than the log of the cameras moving, however
// many there are. The clock is passed in, so that tests step time instead of waiting for it.
#ifndef TOOLS_PTZGATE_DEADMAN_H
#define TOOLS_PTZGATE_DEADMAN_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ptzgate {

class Deadman {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadman(std::chrono::milliseconds hold) : hold_(hold) {}

  // Arms or re-arms `camera` at `now`, for the hold's time.
  void arm(uint64_t camera, Clock::time_point now) { armUntil(camera, now + hold_); }
  // Arms or re-arms `camera` to end at `deadline` (a move of its own length).
  void armUntil(uint64_t camera, Clock::time_point deadline);
  void disarm(uint64_t camera);
  bool armed(uint64_t camera) const { return deadlines_.count(camera) != 0; }
  std::chrono::milliseconds hold() const { return hold_; }

  // The cameras whose deadline has passed at `now`, disarmed, earliest first.
  std::vector<uint64_t> expire(Clock::time_point now);

  // The earliest deadline, for the timer.
  std::optional<Clock::time_point> next() const;

 private:
  std::chrono::milliseconds hold_;
  std::unordered_map<uint64_t, Clock::time_point> deadlines_;
  std::set<std::pair<Clock::time_point, uint64_t>> order_;
};

}  // namespace ptzgate

#endif
