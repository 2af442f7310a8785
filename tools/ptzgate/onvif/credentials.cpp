/*
 * Decides whether a request's credentials are good and issues the nonces that HTTP Digest clients
 * sign. A request is checked by its UsernameToken if it has one, otherwise by its Authorization
 * header, and the two kinds spend their nonces in separate replay guards. Digest nonces are not
 * stored when handed out: each carries its time and a keyed signature, which is recomputed when
 * the answer comes back. In both checks, spending the nonce is the last step before acceptance, so
 * it must stay behind every other test.
 */
#include "ptzgate/onvif/credentials.h"

#include <algorithm>
#include <cstdio>

#include "ptzgate/onvif/digest.h"
#include "ptzgate/onvif/values.h"

namespace ptzgate::onvif {
namespace {

// Only an expired or already spent Digest nonce sets `stale`; the other refusals leave it false.
AuthResult refused(std::string user, std::string why, bool stale = false) {
  AuthResult r;
  r.verdict = AuthResult::Refused;
  r.user = std::move(user);
  r.why = std::move(why);
  r.stale = stale;
  return r;
}

AuthResult accepted(std::string user) {
  AuthResult r;
  r.verdict = AuthResult::Accepted;
  r.user = std::move(user);
  return r;
}

}  // namespace

ReplayGuard::Digest ReplayGuard::digestOf(std::string_view key) {
  const TokenHash full = sha256(key);
  Digest d{};
  std::copy(full.begin(), full.begin() + d.size(), d.begin());
  return d;
}

// The set and the queue hold the same digests and must shrink together; a digest left in the set
// alone would be refused for good and take up capacity. Only the front is examined, so an entry
// due at 12:04 behind one due at 12:05 stays until 12:05.
void ReplayGuard::purge(SystemClock::time_point now) {
  // Entries go in roughly by expiry; one that expires later than its successors is let go late,
  // never early.
  while (!order_.empty() && order_.front().first <= now) {
    expiry_.erase(order_.front().second);
    order_.pop_front();
  }
}

bool ReplayGuard::use(std::string_view key, SystemClock::time_point expires,
                      SystemClock::time_point now) {
  // Purging comes first so that expired entries neither count towards the capacity nor block their
  // key.
  purge(now);
  const Digest d = digestOf(key);
  if (expiry_.count(d) != 0 || expiry_.size() >= capacity_) return false;
  expiry_.insert(d);
  order_.emplace_back(expires, d);
  return true;
}

Credentials::Credentials(std::vector<OnvifUser> users, bool passwordText, std::string secret)
    : users_(std::move(users)), passwordText_(passwordText), secret_(std::move(secret)) {}

// The loop goes on after a match, so of two users with the same name the last one counts. The
// pointer leads into `users_` and does not survive setUsers().
const OnvifUser* Credentials::find(std::string_view name) const {
  const OnvifUser* found = nullptr;
  for (const OnvifUser& u : users_)
    if (u.name == name) found = &u;
  return found;
}

// A token that is refused does not fall back to the header. With no users configured, whatever
// credentials are sent are refused as an unknown user, so it is for the caller to ask required()
// first.
AuthResult Credentials::check(const SoapRequest& request, std::string_view method,
                              std::string_view target, std::string_view authorization,
                              SystemClock::time_point now) {
  if (request.token()) return checkToken(*request.token(), now);
  if (!authorization.empty()) return checkDigest(method, target, authorization, now);
  AuthResult r;
  r.verdict = AuthResult::NoCredentials;
  return r;
}

// For a digest token, `password` holds the client's Base64 digest, not a password. The replay key
// joins user and nonce, so two users may send the same nonce. When use() fails, seen() tells a
// replay from a full guard for the log line.
AuthResult Credentials::checkToken(const UsernameToken& token, SystemClock::time_point now) {
  const OnvifUser* user = find(token.user);
  if (user == nullptr) return refused(token.user, "unknown user");
  if (token.passwordText) {
    if (!passwordText_) return refused(token.user, "PasswordText is not accepted");
    if (!sameSecret(token.password, user->password)) return refused(token.user, "wrong password");
    // A plain password has no nonce to spend: accepted as is, which is why it is opt-in.
    return accepted(token.user);
  }
  const std::optional<std::string> nonce = base64Decode(token.nonce);
  if (!nonce || nonce->empty()) return refused(token.user, "the token's Nonce is not base64");
  const auto created = readDateTime(token.created);
  if (!created) return refused(token.user, "the token's Created is not a date and time");
  // The window is open to both sides, for clocks that run behind or ahead: at 12:00 a Created from
  // 11:55 to 12:05 passes. One of 12:05 is then remembered until 12:10.
  if (*created < now - kWindow || *created > now + kWindow)
    return refused(token.user, "the token's Created is more than 5 minutes off this clock");
  if (!sameSecret(token.password, passwordDigest(*nonce, token.created, user->password)))
    return refused(token.user, "wrong password digest");
  // The nonce can be accepted only while Created lies in the window: remembered that long.
  if (!tokens_.use(token.user + '\n' + *nonce, *created + kWindow, now))
    return refused(token.user, tokens_.seen(token.user + '\n' + *nonce)
                                   ? "a replay of an accepted token"
                                   : "too many tokens in the last minutes");
  return accepted(token.user);
}

// The layout is 16 hex digits of milliseconds, the salt, and 32 hex digits of a truncated SHA-256:
// 64 characters with the 16-character salt challenges() passes. nonceIssued() cuts at these fixed
// positions, so both must change together.
std::string Credentials::nonceFor(SystemClock::time_point issued, std::string_view salt) const {
  char stamp[17];
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(issued.time_since_epoch());
  std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(ms.count()));
  const std::string signedPart = stamp + std::string(salt);
  const TokenHash mac = sha256(secret_ + signedPart);
  return signedPart + hexOf(std::string_view(reinterpret_cast<const char*>(mac.data()), 16));
}

std::optional<SystemClock::time_point> Credentials::nonceIssued(std::string_view nonce) const {
  if (nonce.size() != 64) return std::nullopt;
  unsigned long long ms = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = nonce[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    // A stamp ending in "3e8" after zeros gives 3*256 + 14*16 + 8 = 1000 ms.
    ms = ms * 16 + static_cast<unsigned>(d);
  }
  const SystemClock::time_point issued{
      std::chrono::duration_cast<SystemClock::duration>(std::chrono::milliseconds(ms))};
  // Rebuilding the whole nonce from its own time and salt covers every character; the time is
  // whole milliseconds, so the stamp comes out the same.
  if (!sameSecret(nonce, nonceFor(issued, nonce.substr(16, 16)))) return std::nullopt;
  return issued;
}

AuthResult Credentials::checkDigest(std::string_view method, std::string_view target,
                                    std::string_view header, SystemClock::time_point now) {
  const std::optional<DigestAuthorization> a = readDigestAuthorization(header);
  if (!a) return refused("", "an Authorization header that is not HTTP Digest");
  const OnvifUser* user = find(a->username);
  if (user == nullptr) return refused(a->username, "unknown user");
  const std::optional<HashKind> hash = digestAlgorithm(a->algorithm);
  if (!hash) return refused(a->username, "an unknown Digest algorithm");
  if (a->qop != "auth" || a->nc.empty() || a->cnonce.empty())
    return refused(a->username, "a Digest answer without qop=auth");
  if (a->realm != kRealm) return refused(a->username, "a Digest answer for another realm");
  if (a->uri != target) return refused(a->username, "a Digest answer for another address");
  const auto issued = nonceIssued(a->nonce);
  if (!issued) return refused(a->username, "a Digest nonce this gateway did not hand out");
  // `nc` only enters the hash and is not counted: a nonce is spent by its first accepted answer,
  // whatever `nc` says.
  const std::string expected = digestResponse(*hash, a->username, a->realm, user->password, method,
                                              a->uri, a->nonce, a->nc, a->cnonce, a->qop);
  if (!sameSecret(a->response, expected)) return refused(a->username, "wrong Digest answer");
  // Age is judged after the answer has proved right, so stale=true reaches only a client that
  // knows the password and can retry with a new nonce without asking its user. The second of slack
  // allows for a clock set back slightly since the challenge.
  if (*issued > now + std::chrono::seconds(1) || *issued + kWindow < now)
    return refused(a->username, "an expired Digest nonce", true);
  if (!digests_.use(a->nonce, *issued + kWindow, now))
    return refused(a->username, "a replay of an accepted Digest nonce", true);
  return accepted(a->username);
}

std::vector<std::string> Credentials::challenges(SystemClock::time_point now, bool stale) const {
  std::vector<std::string> out;
  for (const char* algorithm : {"SHA-256", "MD5"}) {
    // Each challenge draws its own salt, so the SHA-256 and MD5 nonces of one reply differ
    // although they share a timestamp.
    unsigned char salt[8] = {};
    // Without the generator the nonces are still signed, only not unique within a millisecond.
    randomBytes(salt, sizeof salt);
    const std::string saltHex = hexOf(std::string_view(reinterpret_cast<const char*>(salt), 8));
    out.push_back(std::string("Digest realm=\"") + kRealm +
                  "\", qop=\"auth\", algorithm=" + algorithm + ", nonce=\"" +
                  nonceFor(now, saltHex) + "\"" + (stale ? ", stale=true" : ""));
  }
  return out;
}

}  // namespace ptzgate::onvif
