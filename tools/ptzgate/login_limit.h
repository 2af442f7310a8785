// The bound on wrong tokens per peer: each address may get a few wrong in a row, then one more
// each `refill`, so that guessing a token from one address takes a lifetime however fast the
// link. While a peer is over its bound its tokens are not even checked (the answer would tell a
// right guess from a wrong one); connections that already showed a valid token or session are
// not affected. The clock is passed in, so that tests step time instead of waiting for it.
#ifndef TOOLS_PTZGATE_LOGIN_LIMIT_H
#define TOOLS_PTZGATE_LOGIN_LIMIT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace ptzgate {

class LoginLimit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t burst = 10;                    // wrong tokens in a row before the bound applies
    std::chrono::milliseconds refill{1000};    // one more try after each of these
    std::size_t peers = 4096;                  // peers remembered at most
    std::chrono::milliseconds logEvery{1000};  // one line per peer in this at most
  };
  LoginLimit() : LoginLimit(Limits{}) {}
  explicit LoginLimit(Limits limits) : limits_(limits) {}

  // Whether `peer` may have a token checked now; when not, how long until it may (at least 1 s,
  // for Retry-After).
  struct Verdict {
    bool allowed = true;
    std::chrono::seconds retryAfter{0};
    // Refusals of this peer since the last one that was logged, this one included; 0 when this
    // refusal need not be logged (a line per peer per second keeps the log readable under a
    // flood, and no refusal goes uncounted).
    uint64_t toLog = 0;
  };
  Verdict check(const std::string& peer, Clock::time_point now);
  // A wrong token from `peer`.
  void failed(const std::string& peer, Clock::time_point now);

  std::size_t peers() const { return peers_.size(); }

 private:
  struct Peer {
    double tries = 0;  // tries left, refilled with time
    Clock::time_point at{};
    Clock::time_point nextLog{};
    uint64_t unlogged = 0;
  };
  // `peer`'s tries as of `now`.
  Peer& refreshed(const std::string& peer, Clock::time_point now);
  void forgetOne(Clock::time_point now);

  Limits limits_;
  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace ptzgate

#endif
