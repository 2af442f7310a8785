// Who may ask: tokens and Digest answers accepted once, refused when wrong, stale or replayed.
#include "ptzgate/onvif/credentials.h"

#include <gtest/gtest.h>

#include "ptzgate/onvif/digest.h"
#include "ptzgate/onvif/values.h"

namespace ptzgate::onvif {
namespace {

using namespace std::chrono_literals;

// Runs requests through Credentials::check at chosen moments around this fixed instant, so that
// the age limits can be tested without waiting. Helpers build the two kinds of proof, a username
// token inside the SOAP envelope and an HTTP Digest header beside it, and each test reads the
// verdict and the reason given. A Credentials object remembers used nonces between calls, so the
// order of the checks within a test matters. The last test exercises ReplayGuard by itself.
const SystemClock::time_point kNow = *readDateTime("2027-01-01T00:10:43Z");

// The digest is taken over the raw nonce, while the envelope carries it in Base64. The created
// text goes into both unchanged, because another spelling of the same instant would give another
// digest.
std::string tokenRequest(const std::string& user, const std::string& password,
                         const std::string& nonce, const std::string& created, bool text = false) {
  const std::string sent = text ? password : passwordDigest(nonce, created, password);
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
         "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><wsse:UsernameToken><wsse:Username>" +
         user + "</wsse:Username><wsse:Password Type=\"...#" +
         (text ? "PasswordText" : "PasswordDigest") + "\">" + sent +
         "</wsse:Password><wsse:Nonce>" + base64Encode(nonce) + "</wsse:Nonce><wsu:Created>" +
         created +
         "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body><GetStatus "
         "xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"/></s:Body></s:Envelope>";
}

// Dereferences the result unchecked, so it is only for bodies that SoapRequest::read accepts.
SoapRequest parsed(const std::string& body) { return *SoapRequest::read(body).request; }

Credentials users(bool passwordText = false) {
  // Two users with different passwords, so that a test can send one nonce under both names.
  return Credentials({{"nvr", "a long secret"}, {"ha", "another one"}}, passwordText,
                     std::string(32, 'k'));
}

TEST(Credentials, AcceptsATokenOnceAndRefusesItsReplay) {
  Credentials c = users();
  const SoapRequest r =
      parsed(tokenRequest("nvr", "a long secret", "nonce-1", "2027-01-01T00:10:40.125Z"));
  const AuthResult first = c.check(r, "POST", "/onvif/device_service", "", kNow);
  EXPECT_EQ(first.verdict, AuthResult::Accepted) << first.why;
  EXPECT_EQ(first.user, "nvr");
  // One second later the token is still well inside its time window, so only the used nonce can
  // cause this refusal.
  const AuthResult again = c.check(r, "POST", "/onvif/device_service", "", kNow + 1s);
  EXPECT_EQ(again.verdict, AuthResult::Refused);
  EXPECT_NE(again.why.find("replay"), std::string::npos);
  // The same nonce from another user is that user's own.
  const SoapRequest other =
      parsed(tokenRequest("ha", "another one", "nonce-1", "2027-01-01T00:10:40Z"));
  EXPECT_EQ(c.check(other, "POST", "/", "", kNow).verdict, AuthResult::Accepted);
}

TEST(Credentials, RefusesWrongStaleAndUnknownTokensWithoutUsingTheirNonces) {
  // Each row breaks one thing, and its last text must occur in the reason. Against kNow at
  // 00:10:43, 00:04:42 is 6 min 1 s old and 00:15:44 is 5 min 1 s ahead, both outside five
  // minutes. The last row lacks a time zone.
  const struct {
    const char* user;
    const char* password;
    const char* created;
    const char* why;
  } cases[] = {
      {"nvr", "wrong", "2027-01-01T00:10:40Z", "wrong password"},
      {"nobody", "a long secret", "2027-01-01T00:10:40Z", "unknown user"},
      {"nvr", "a long secret", "2027-01-01T00:04:42Z", "5 minutes"},
      {"nvr", "a long secret", "2027-01-01T00:15:44Z", "5 minutes"},
      {"nvr", "a long secret", "2027-01-01T00:10:40", "Created"},
  };
  // One object serves all rows and the accepted requests after them. Every row sends nonce "n", so
  // if a refusal used it up, the first accepted request below would fail as a replay.
  Credentials c = users();
  for (const auto& k : cases) {
    const AuthResult r =
        c.check(parsed(tokenRequest(k.user, k.password, "n", k.created)), "POST", "/", "", kNow);
    EXPECT_EQ(r.verdict, AuthResult::Refused) << k.why;
    EXPECT_NE(r.why.find(k.why), std::string::npos) << r.why;
  }
  // Within the window on either side, and with an offset: accepted, each nonce once.
  EXPECT_EQ(c.check(parsed(tokenRequest("nvr", "a long secret", "n", "2027-01-01T00:06:00Z")),
                    "POST", "/", "", kNow)
                .verdict,
            AuthResult::Accepted);
  // 01:14:00+01:00 is 00:14:00 in UTC, 3 min 17 s ahead of kNow. Ignoring the offset would put it
  // over an hour away and refuse it.
  EXPECT_EQ(c.check(parsed(tokenRequest("nvr", "a long secret", "m", "2027-01-01T01:14:00+01:00")),
                    "POST", "/", "", kNow)
                .verdict,
            AuthResult::Accepted);
}

TEST(Credentials, TakesPasswordTextOnlyWhenConfigured) {
  const SoapRequest r =
      parsed(tokenRequest("nvr", "a long secret", "n", "2027-01-01T00:10:40Z", true));
  // The same request goes to two objects that differ only in the flag, so the flag alone decides
  // the verdict.
  Credentials strict = users(false);
  EXPECT_EQ(strict.check(r, "POST", "/", "", kNow).verdict, AuthResult::Refused);
  Credentials open = users(true);
  EXPECT_EQ(open.check(r, "POST", "/", "", kNow).verdict, AuthResult::Accepted);
}

std::string nonceOf(const std::string& challenge) {
  // The 7 skips the seven characters of nonce=" and the value runs to the next quote. The
  // challenge must contain that field.
  const auto at = challenge.find("nonce=\"") + 7;
  return challenge.substr(at, challenge.find('"', at) - at);
}

// The algorithm's name and the hash are separate arguments, and the caller must keep them in step:
// the name is only written into the header, while the hash computes the response.
std::string digestHeader(const std::string& nonce, const std::string& uri, const char* algorithm,
                         HashKind hash, const std::string& password = "a long secret") {
  // The URI, nonce, count and cnonce hashed here must equal those written into the header below,
  // since the checker recomputes the response from the header's fields.
  const std::string response = digestResponse(hash, "nvr", Credentials::kRealm, password, "POST",
                                              uri, nonce, "00000001", "c0ffee", "auth");
  return std::string("Digest username=\"nvr\", realm=\"") + Credentials::kRealm + "\", nonce=\"" +
         nonce + "\", uri=\"" + uri + "\", algorithm=" + algorithm +
         ", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" + response + "\"";
}

TEST(Credentials, HttpDigestChallengesThenAcceptsEachNonceOnce) {
  Credentials c = users();
  // The envelope has no security header, so the Digest header passed to check is the only possible
  // proof. With an empty one the verdict is NoCredentials, not Refused.
  const SoapRequest plain = parsed(
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><GetStatus "
      "xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"/></s:Body></s:Envelope>");
  EXPECT_EQ(c.check(plain, "POST", "/onvif/ptz_service", "", kNow).verdict,
            AuthResult::NoCredentials);
  const std::vector<std::string> challenges = c.challenges(kNow, false);
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_NE(challenges[0].find("algorithm=SHA-256"), std::string::npos);
  EXPECT_NE(challenges[1].find("algorithm=MD5"), std::string::npos);
  EXPECT_NE(challenges[0].find("qop=\"auth\""), std::string::npos);

  const std::string nonce = nonceOf(challenges[0]);
  const std::string good = digestHeader(nonce, "/onvif/ptz_service", "SHA-256", HashKind::Sha256);
  EXPECT_EQ(c.check(plain, "POST", "/onvif/ptz_service", good, kNow + 1s).verdict,
            AuthResult::Accepted);
  // The header is unchanged and its password right, so the refusal is marked stale. In HTTP Digest
  // that tells a client to try again with a new nonce instead of asking for the password again.
  const AuthResult replay = c.check(plain, "POST", "/onvif/ptz_service", good, kNow + 2s);
  EXPECT_EQ(replay.verdict, AuthResult::Refused);
  EXPECT_TRUE(replay.stale);

  // The first nonce is spent, so the remaining cases need one from a new round of challenges, here
  // from the MD5 one.
  const std::string fresh = nonceOf(c.challenges(kNow, false)[1]);
  std::string forged = fresh;
  // Changes the last character to one that surely differs: 0 becomes 1, and anything else becomes
  // 0.
  forged.back() = forged.back() == '0' ? '1' : '0';
  // In turn: a wrong password, a header made for /x but sent to /other, an altered nonce, and a
  // good header arriving six minutes later.
  const struct {
    std::string header;
    const char* uri;
    SystemClock::time_point at;
    const char* why;
  } refused[] = {
      {digestHeader(fresh, "/x", "MD5", HashKind::Md5, "wrong"), "/x", kNow, "wrong Digest"},
      {digestHeader(fresh, "/x", "MD5", HashKind::Md5), "/other", kNow, "another address"},
      {digestHeader(forged, "/x", "MD5", HashKind::Md5), "/x", kNow, "did not hand out"},
      {digestHeader(fresh, "/x", "MD5", HashKind::Md5), "/x", kNow + 6min, "expired"},
  };
  for (const auto& r : refused) {
    const AuthResult got = c.check(plain, "POST", r.uri, r.header, r.at);
    EXPECT_EQ(got.verdict, AuthResult::Refused) << r.why;
    EXPECT_NE(got.why.find(r.why), std::string::npos) << got.why;
  }
  // None of those used the fresh nonce up.
  EXPECT_EQ(
      c.check(plain, "POST", "/x", digestHeader(fresh, "/x", "MD5", HashKind::Md5), kNow).verdict,
      AuthResult::Accepted);
}

TEST(ReplayGuard, ForgetsOnlyWhatHasExpiredAndRefusesWhenFull) {
  // Room for two entries. Each call gives the key, the moment it expires and the current time.
  ReplayGuard g(2);
  EXPECT_TRUE(g.use("a", kNow + 10s, kNow));
  EXPECT_FALSE(g.use("a", kNow + 10s, kNow));
  EXPECT_TRUE(g.use("b", kNow + 20s, kNow));
  EXPECT_FALSE(g.use("c", kNow + 20s, kNow));       // full: refused, nothing forgotten
  // At 11 seconds "a", which ran until 10, makes room for "c". "b" runs until 20, so using it
  // again is still refused.
  EXPECT_TRUE(g.use("c", kNow + 30s, kNow + 11s));  // "a" has expired
  EXPECT_FALSE(g.use("b", kNow + 20s, kNow + 11s));
}

}  // namespace
}  // namespace ptzgate::onvif
