// The hold-to-move deadman: each held camera has a deadline that every repeat of the hold moves
// on; a camera whose deadline passes gets its stop. The clock is passed in, so that tests step
// time instead of waiting for it.
#ifndef TOOLS_PTZGATE_DEADMAN_H
#define TOOLS_PTZGATE_DEADMAN_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ptzgate {

class Deadman {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadman(std::chrono::milliseconds hold) : hold_(hold) {}

  // Arms or re-arms `camera` at `now`, for the hold's time.
  void arm(uint64_t camera, Clock::time_point now) { deadlines_[camera] = now + hold_; }
  // Arms or re-arms `camera` to end at `deadline` (a move of its own length).
  void armUntil(uint64_t camera, Clock::time_point deadline) { deadlines_[camera] = deadline; }
  void disarm(uint64_t camera) { deadlines_.erase(camera); }
  bool armed(uint64_t camera) const { return deadlines_.count(camera) != 0; }
  std::chrono::milliseconds hold() const { return hold_; }

  // The cameras whose deadline has passed at `now`, disarmed.
  std::vector<uint64_t> expire(Clock::time_point now);

  // The earliest deadline, for the timer.
  std::optional<Clock::time_point> next() const;

 private:
  std::chrono::milliseconds hold_;
  std::map<uint64_t, Clock::time_point> deadlines_;
};

}  // namespace ptzgate

#endif
