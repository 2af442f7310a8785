// The cameras' picture URLs as the configuration gives them: what the gateway connects to and
// sends for a snapshot, a video page's origin for the page's policy, and what is refused.
#include "ptzgate/picture_urls.h"

#include <gtest/gtest.h>

namespace {

using ptzgate::parseSnapshotUrl;
using ptzgate::parseVideoUrl;

TEST(PictureUrls, SnapshotUrlsAreTakenApartForTheRequest) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* hostHeader;
    const char* target;
    const char* userInfo;
  };
  const Case cases[] = {
      {"http://10.0.0.5/snap.jpg", "10.0.0.5", "80", "10.0.0.5", "/snap.jpg", ""},
      {"http://cam.local:8080", "cam.local", "8080", "cam.local:8080", "/", ""},
      {"http://admin:pa%20ss%40x@cam/cgi?ch=1&q=2", "cam", "80", "cam", "/cgi?ch=1&q=2",
       "admin:pa ss@x"},
      {"http://user@[fe80::1]:81/a.jpg#here", "fe80::1", "81", "[fe80::1]:81", "/a.jpg", "user"},
      {"http://cam?x=1", "cam", "80", "cam", "/?x=1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseSnapshotUrl(c.url);
    ASSERT_TRUE(parsed.source) << parsed.error;
    EXPECT_EQ(parsed.source->host, c.host);
    EXPECT_EQ(parsed.source->port, c.port);
    EXPECT_EQ(parsed.source->hostHeader, c.hostHeader);
    EXPECT_EQ(parsed.source->target, c.target);
    EXPECT_EQ(parsed.source->userInfo, c.userInfo);
  }
}

TEST(PictureUrls, BadSnapshotUrlsAreRefusedWithTheReason) {
  struct Case {
    const char* url;
    const char* says;
  };
  const Case cases[] = {
      {"https://cam/snap.jpg", "http://"},  // the gateway fetches plain HTTP only
      {"ftp://cam/snap.jpg", "http://"},
      {"http:///snap.jpg", "no host"},
      {"http://cam:0/", "port"},
      {"http://cam:65536/", "port"},
      {"http://cam:80x/", "port"},
      {"http://[fe80::1/", "']'"},
      {"http://cam/a b.jpg", "printable"},
      {"http://cam/a\r\nX-Injected: 1", "printable"},
      {"http://u:p%0d%0aX:1@cam/", "control character"},  // no header ends early
      {"http://u:p%4@cam/", "%-escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseSnapshotUrl(c.url);
    EXPECT_FALSE(parsed.source);
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
  }
}

TEST(PictureUrls, AVideoPageGivesItsOriginAndNeverCarriesCredentials) {
  EXPECT_EQ(parseVideoUrl("https://restreamer.example:8443/cam1/?x=1").origin,
            "https://restreamer.example:8443");
  EXPECT_EQ(parseVideoUrl("http://10.0.0.9/player.html").origin, "http://10.0.0.9");
  EXPECT_EQ(parseVideoUrl("http://[::1]:8889/a").origin, "http://[::1]:8889");
  struct Case {
    const char* url;
    const char* says;
  };
  const Case cases[] = {
      {"https://user:secret@restreamer/cam1", "user or password"},
      {"https://@restreamer/cam1", "user or password"},
      {"javascript:alert(1)", "http://"},
      {"data:text/html,x", "http://"},
      {"https://host';script-src *", "printable"},  // cannot widen the page's policy
      {"https://a;b/", "character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseVideoUrl(c.url);
    EXPECT_FALSE(parsed.origin);
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
  }
}

}  // namespace
