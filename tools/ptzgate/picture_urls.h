// Where a camera's picture comes from, as the configuration names it: "snapshot", a JPEG that
// the gateway fetches for the page (so that the browser needs no way to the encoder, and the
// encoder's credentials stay on the gateway), and "video", a page that plays the stream and that
// the browser shows in a frame. Both are checked when the configuration is read.
#ifndef TOOLS_PTZGATE_PICTURE_URLS_H
#define TOOLS_PTZGATE_PICTURE_URLS_H

#include <optional>
#include <string>

namespace ptzgate {

// A snapshot URL taken apart for the request the gateway makes.
struct SnapshotSource {
  std::string host;  // as connected to: a name, an IPv4 address or an IPv6 one without brackets
  std::string port;  // "80" unless the URL says
  std::string hostHeader;  // "host:port" as the URL gives it, for the Host header
  std::string target;      // "/snap.jpg?ch=1"
  std::string userInfo;    // "user:password", percent-decoded; empty: none
};

struct SnapshotParse {
  std::optional<SnapshotSource> source;
  std::string error;  // when there is no source
};

// "http://[user[:password]@]host[:port][/path][?query]". Only plain HTTP: an encoder on the
// installer's network, reached from the gateway's machine.
SnapshotParse parseSnapshotUrl(const std::string& url);

struct VideoParse {
  std::optional<std::string> origin;  // "https://restreamer.example:8443", for the page's policy
  std::string error;
};

// "http(s)://host[:port][/path]". A user or password in it is refused: the browser loads this
// URL itself, so they would reach every page that shows the camera.
VideoParse parseVideoUrl(const std::string& url);

}  // namespace ptzgate

#endif
