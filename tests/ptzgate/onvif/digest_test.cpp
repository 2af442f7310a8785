// The digests against their published test vectors, and the readers of their texts.
#include "ptzgate/onvif/digest.h"

#include <gtest/gtest.h>

namespace ptzgate::onvif {
namespace {

// RFC 7616's example: GET /dir/index.html for Mufasa, with qop=auth.
TEST(HttpDigest, AnswersTheRfcExamplesWithMd5AndSha256) {
  // Both rows answer the same request, so only the hash differs between them.
  const struct {
    HashKind hash;
    const char* response;
  } cases[] = {
      {HashKind::Md5, "8ca523f5e9506fed4657c9700eebdbec"},
      {HashKind::Sha256, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digestResponse(c.hash, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                             "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                             "00000001", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth"),
              c.response);
  }
}

TEST(HttpDigest, ReadsAnAuthorizationHeader) {
  // Quoted values stand beside bare ones (algorithm, nc and qop), and the reader must take both
  // forms.
  const auto a = readDigestAuthorization(
      "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
      "algorithm=SHA-256, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
      "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
      "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->username, "Mufasa");
  EXPECT_EQ(a->uri, "/dir/index.html");
  EXPECT_EQ(a->algorithm, "SHA-256");
  EXPECT_EQ(a->nc, "00000001");
  EXPECT_EQ(a->qop, "auth");
  EXPECT_EQ(a->opaque, "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
  EXPECT_EQ(digestAlgorithm(a->algorithm), HashKind::Sha256);
  // A header without an algorithm means MD5, the default in HTTP Digest. An unsupported name gives
  // no hash at all instead of falling back to it.
  EXPECT_EQ(digestAlgorithm(""), HashKind::Md5);
  EXPECT_FALSE(digestAlgorithm("SHA-512-256"));

  // In turn: another scheme, no fields, an unclosed quote, a missing comma between fields, and a
  // header lacking the username and other needed fields.
  for (const char* bad : {"Basic bXVmYXNhOmNpcmNsZQ==", "Digest", "Digest username=\"a",
                          "Digest username=\"a\" nonce=\"b\"", "Digest realm=\"r\""})
    EXPECT_FALSE(readDigestAuthorization(bad)) << bad;
}

// The example of ONVIF's programmer's guide.
TEST(PasswordDigest, MatchesThePublishedExample) {
  // The nonce must be decoded first, because the digest covers its bytes and not its Base64 text.
  const auto nonce = base64Decode("LKqI6G/AikKCQrN0zqZFlg==");
  ASSERT_TRUE(nonce);
  EXPECT_EQ(passwordDigest(*nonce, "2010-09-16T07:50:45Z", "userpassword"),
            "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  // The explicit length is needed because the first byte is zero, where a plain C string would
  // end. Ten bytes leave one over after three groups of three, so the encoding also needs padding.
  const std::string bytes("\x00\xff\x10 binary\n", 10);
  EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  // Empty text is valid and decodes to no bytes, which is different from a failure.
  EXPECT_EQ(base64Decode(""), "");
  // In turn: a length that is no multiple of four, padding before data, too much padding, a line
  // break inside, and characters outside the alphabet.
  for (const char* bad : {"abc", "ab=c", "a===", "ab\ncd==", "!!!!"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(SameSecret, ComparesWholeTexts) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  // One text is the start of the other, so comparing only the shared length would wrongly succeed.
  EXPECT_FALSE(sameSecret("abc", "abcd"));
}

}  // namespace
}  // namespace ptzgate::onvif
