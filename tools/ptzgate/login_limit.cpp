/*
 * Gives each peer a store of fractional tries that is topped up only when the peer is looked at,
 * so no timer is needed. check() wants one whole try left and failed() takes one away, so a caller
 * checks first and reports a wrong token afterwards. A peer without an entry is allowed, and only
 * failed() makes one.
 */
#include "ptzgate/login_limit.h"

#include <algorithm>

namespace ptzgate {

LoginLimit::Peer& LoginLimit::refreshed(const std::string& peer, Clock::time_point now) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) {
    // Room is made before the insertion: the new entry, still at its full burst, would itself
    // qualify for removal.
    if (peers_.size() >= limits_.peers) forgetOne(now);
    it = peers_.emplace(peer, Peer{static_cast<double>(limits_.burst), now, now, 0}).first;
  }
  Peer& p = it->second;
  const double gained =
      std::chrono::duration<double>(now - p.at) / std::chrono::duration<double>(limits_.refill);
  // With a burst of 10 and a refill of 1 s, 0.4 tries become 2.9 after 2.5 s.
  p.tries = std::min(static_cast<double>(limits_.burst), p.tries + std::max(0.0, gained));
  p.at = now;
  return p;
}

LoginLimit::Verdict LoginLimit::check(const std::string& peer, Clock::time_point now) {
  Verdict verdict;
  auto it = peers_.find(peer);
  if (it == peers_.end()) return verdict;
  Peer& p = refreshed(peer, now);
  if (p.tries >= 1) return verdict;
  verdict.allowed = false;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      (1 - p.tries) * std::chrono::duration<double, std::milli>(limits_.refill));
  // At 0.25 tries and a 1 s refill the wait is 750 ms, told as 1 s.
  verdict.retryAfter =
      std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
  ++p.unlogged;
  if (now >= p.nextLog) {
    verdict.toLog = p.unlogged;
    p.unlogged = 0;
    p.nextLog = now + limits_.logEvery;
  }
  return verdict;
}

void LoginLimit::failed(const std::string& peer, Clock::time_point now) {
  Peer& p = refreshed(peer, now);
  p.tries = std::max(0.0, p.tries - 1);
}

void LoginLimit::forgetOne(Clock::time_point now) {
  // A peer back to its full allowance carries nothing worth keeping; failing that, the one whose
  // last wrong token is oldest has waited the longest and is closest to it.
  auto oldest = peers_.begin();
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    const double gained = std::chrono::duration<double>(now - it->second.at) /
                          std::chrono::duration<double>(limits_.refill);
    if (it->second.tries + gained >= static_cast<double>(limits_.burst)) {
      peers_.erase(it);
      return;
    }
    if (it->second.at < oldest->second.at) oldest = it;
  }
  peers_.erase(oldest);
}

}  // namespace ptzgate
