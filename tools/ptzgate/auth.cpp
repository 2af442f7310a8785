/*
 * Turns a token or a cookie into a user name, and a user name into a role. checkToken matches
 * against users_, openSession hands out a cookie for a name, and checkSession later turns that
 * cookie back into the name. Both tables hold SHA-256 hashes, so what a client sends is hashed
 * before it is looked up. A session stores only the user's name, and role reads users_ at each
 * call, so a role changed through setUsers counts at once for sessions already open.
 */
#include "ptzgate/auth.h"

#include <algorithm>

#include "ptzgate/credentials.h"
#include "ptzgate/text.h"

namespace ptzgate {

namespace {

// Every byte is looked at whatever the first difference: the time taken tells nothing of where
// two hashes differ. The volatile keeps the compiler from ending the loop early.
bool sameHash(const TokenHash& a, const TokenHash& b) {
  volatile uint8_t difference = 0;
  // Equal bytes XOR to 0, and OR never clears a bit: 0x5A against 0x5B leaves 1 there to the end,
  // whatever follows.
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::string randomHex16() { return randomHex(16); }

Role Auth::role(const std::string& user) const {
  if (!required()) return Role::Admin;
  for (const UserConfig& u : users_) {
    if (u.name == user) return u.role;
  }
  // A name not in users_ gets the least a configured gateway gives.
  return Role::Viewer;
}

std::optional<std::string> Auth::checkToken(std::string_view token) const {
  const TokenHash hash = sha256(token);
  std::optional<std::string> match;
  for (const UserConfig& user : users_) {
    // sameHash stands first on purpose: with !match in front, the comparisons would stop at the
    // first hit. If two users share a hash, the one configured first wins.
    if (sameHash(hash, user.tokenHash) && !match) match = user.name;
  }
  return match;
}

std::string Auth::openSession(const std::string& user, Clock::time_point now) {
  const std::string cookie = randomHex16();
  if (cookie.empty()) return "";
  // Idle sessions go before the count is taken, so that a dead one never costs a live one its
  // place.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = now - it->second.lastUse > kSessionIdle ? sessions_.erase(it) : std::next(it);
  }
  // At 1024 entries one is erased, so the insert below ends at 1024 again.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    sessions_.erase(oldest);
  }
  sessions_[sha256(cookie)] = Session{user, now};
  return cookie;
}

std::optional<std::string> Auth::checkSession(std::string_view cookie, Clock::time_point now) {
  // Looked up by hash: the map's comparisons then reveal nothing about a real cookie.
  auto it = sessions_.find(sha256(cookie));
  if (it == sessions_.end()) return std::nullopt;
  // Exactly 12 hours idle still passes. An expired entry is erased here because the sweep runs
  // only in openSession.
  if (now - it->second.lastUse > kSessionIdle) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastUse = now;
  return it->second.user;
}

void Auth::closeSession(std::string_view cookie) { sessions_.erase(sha256(cookie)); }

void Auth::setUsers(std::vector<UserConfig> users, const std::vector<std::string>& ended) {
  users_ = std::move(users);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // Sessions are matched against `ended` alone, not against the new users: a removed user
    // missing from that list would keep a session.
    const bool gone = std::find(ended.begin(), ended.end(), it->second.user) != ended.end();
    it = gone ? sessions_.erase(it) : std::next(it);
  }
}

// The result is a view into `header`, whose text must outlive it. In "a=1; sid=x=y" the name sid
// gives "x=y", as only the first '=' splits; of two cookies with one name the first counts.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> bearerToken(std::string_view header) {
  // The scheme's name is case-insensitive (as every HTTP authentication scheme's is).
  constexpr std::string_view scheme = "bearer ";
  // With <= a bare "Bearer " (7 characters) is refused too, so a returned token is never empty.
  if (header.size() <= scheme.size() || foldedCase(header.substr(0, scheme.size())) != scheme)
    return std::nullopt;
  return header.substr(scheme.size());
}

}  // namespace ptzgate
