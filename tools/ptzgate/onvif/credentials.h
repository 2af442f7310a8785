// Who an ONVIF request comes from: a WS-Security UsernameToken or an HTTP Digest answer checked
// against the configured users, with the replay bookkeeping both need. A token's nonce and a
// Digest nonce are used up only when their request is accepted, so that a client that sends the
// same body again after a refusal of another kind still gets in, while a replay of an accepted
// request does not. Nothing here keeps or logs a password it was sent.
#ifndef TOOLS_PTZGATE_ONVIF_CREDENTIALS_H
#define TOOLS_PTZGATE_ONVIF_CREDENTIALS_H

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ptzgate/onvif/soap.h"

namespace ptzgate::onvif {

using SystemClock = std::chrono::system_clock;

struct OnvifUser {
  std::string name;
  std::string password;  // in the clear: both digests need it
};

// Keys (nonces) seen in accepted requests, each kept until it could no longer be accepted anyway.
// Bounded: when full, nothing new is accepted until entries expire, which refuses rather than
// forgets (a forgotten nonce could be replayed). A key is kept as 16 bytes of its SHA-256: an NVR
// polling 64 cameras ten times a second leaves some 200 000 of them in the window.
class ReplayGuard {
 public:
  explicit ReplayGuard(std::size_t capacity) : capacity_(capacity) {}
  // False when `key` is already used, or the guard is full.
  bool use(std::string_view key, SystemClock::time_point expires, SystemClock::time_point now);
  bool seen(std::string_view key) const { return expiry_.count(digestOf(key)) != 0; }
  std::size_t size() const { return expiry_.size(); }

 private:
  using Digest = std::array<uint8_t, 16>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const {
      std::size_t h = 0;
      for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | d[i];
      return h;
    }
  };
  static Digest digestOf(std::string_view key);
  void purge(SystemClock::time_point now);
  std::size_t capacity_;
  std::unordered_set<Digest, DigestHash> expiry_;
  std::deque<std::pair<SystemClock::time_point, Digest>> order_;
};

struct AuthResult {
  enum Verdict { Accepted, NoCredentials, Refused } verdict = Refused;
  std::string user;    // as the client named it (for the log line), when it named one
  std::string why;     // for the log line: never a secret
  bool stale = false;  // a Digest answer to an expired nonce: the challenge says stale=true
};

class Credentials {
 public:
  // `secret`: random bytes that sign the Digest nonces this gateway hands out.
  Credentials(std::vector<OnvifUser> users, bool passwordText, std::string secret);

  bool required() const { return !users_.empty(); }
  // A reread configuration's users. The nonces already used stay used: a removed user's
  // requests are refused from the next one on, and a kept user's cannot be replayed.
  void setUsers(std::vector<OnvifUser> users) { users_ = std::move(users); }

  // Checks the request's token, or else its Authorization header (empty when absent), for
  // `method` and `target` (the HTTP request line's, which a Digest answer signs).
  AuthResult check(const SoapRequest& request, std::string_view method, std::string_view target,
                   std::string_view authorization, SystemClock::time_point now);

  // The WWW-Authenticate values of a 401: SHA-256 first, then MD5, each with a fresh nonce.
  std::vector<std::string> challenges(SystemClock::time_point now, bool stale) const;

  // A token's Created (and a Digest nonce's age) must lie this close to the gateway's clock.
  static constexpr std::chrono::minutes kWindow{5};
  static constexpr const char* kRealm = "ptzgate";
  static constexpr std::size_t kMaxRemembered = 1 << 20;

 private:
  const OnvifUser* find(std::string_view name) const;
  AuthResult checkToken(const UsernameToken& token, SystemClock::time_point now);
  AuthResult checkDigest(std::string_view method, std::string_view target, std::string_view header,
                         SystemClock::time_point now);
  // A nonce: when it was handed out, random bits that make it unique, and their signature by
  // the secret, so that a nonce this gateway did not make is known without a table of them.
  std::string nonceFor(SystemClock::time_point issued, std::string_view salt) const;
  std::optional<SystemClock::time_point> nonceIssued(std::string_view nonce) const;

  std::vector<OnvifUser> users_;
  bool passwordText_;
  std::string secret_;
  ReplayGuard tokens_{kMaxRemembered};
  ReplayGuard digests_{kMaxRemembered};
};

}  // namespace ptzgate::onvif

#endif
