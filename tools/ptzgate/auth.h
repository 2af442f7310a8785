// Who is asking: tokens checked against the configured users' SHA-256 hashes, and the page's
// session cookies handed out at login. No token or cookie is ever logged or kept in the clear.
#ifndef TOOLS_PTZGATE_AUTH_H
#define TOOLS_PTZGATE_AUTH_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ptzgate/config.h"
#include "ptzgate/crypto.h"

namespace ptzgate {

// 128 random bits from the system's generator, as hex; empty if the generator fails.
std::string randomHex16();

class Auth {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Auth(std::vector<UserConfig> users) : users_(std::move(users)) {}

  // False: no users, loopback only, everyone is "local".
  bool required() const { return !users_.empty(); }

  // The user whose token this is. Every user's hash is compared, each in constant time, so
  // neither the time taken nor the match's place tells anything about the tokens.
  std::optional<std::string> checkToken(std::string_view token) const;
  // What `user` may do; everyone is an admin on a gateway without users (loopback only).
  Role role(const std::string& user) const;

  // A reread configuration's users: from now on tokens are checked against these, and the
  // sessions of each user in `ended` (removed, or given a new token) end.
  void setUsers(std::vector<UserConfig> users, const std::vector<std::string>& ended);

  // A new session for `user`: the cookie's value.
  std::string openSession(const std::string& user, Clock::time_point now);
  // The session's user; moves its idle deadline on.
  std::optional<std::string> checkSession(std::string_view cookie, Clock::time_point now);
  void closeSession(std::string_view cookie);

  // Sessions idle longer than this end.
  static constexpr std::chrono::hours kSessionIdle{12};
  // At most this many sessions; the least recently used goes first.
  static constexpr std::size_t kMaxSessions = 1024;

 private:
  struct Session {
    std::string user;
    Clock::time_point lastUse;
  };
  std::vector<UserConfig> users_;
  // Keyed by the cookie's hash, so that the table holds no usable secret.
  std::map<TokenHash, Session> sessions_;
};

// The value of cookie `name` in a Cookie header, if there.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

// The token of an "Authorization: Bearer TOKEN" header, if that is its form.
std::optional<std::string_view> bearerToken(std::string_view header);

}  // namespace ptzgate

#endif
