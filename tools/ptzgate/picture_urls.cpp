/*
 * Checks the picture URLs of a configuration and splits them into what their users need. Both
 * parsers take the same path: plain() first, then the scheme, then authority() on the part before
 * the path. The snapshot parser goes on to produce the pieces of an HTTP request, with credentials
 * kept apart from the host. The video parser yields only an origin and refuses credentials. A
 * failure is reported as a non-empty error, and the first one found ends the parsing.
 */
#include "ptzgate/picture_urls.h"

#include <string_view>

namespace ptzgate {
namespace {

// Printable ASCII without space: what can stand in a URL, a request line and a header as it is.
bool plain(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one pass only, so "%2541" becomes "%41" and not "A". An escape cut short or with a
// non-hex digit gives nullopt.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: with '%' at index 0 the size must be at least 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    // A control character decoded into a header would end it.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

// When error is set, the other fields may be only partly filled, so callers must check it first.
struct Authority {
  std::string userInfo, host, port, hostHeader;
  std::string error;
};

// "user:pass@host:port" (the part between "//" and the path).
Authority authority(std::string_view text, const char* defaultPort) {
  Authority a;
  // The last '@' divides, so one inside the password stays with the user information.
  const auto at = text.rfind('@');
  if (at != std::string_view::npos) {
    a.userInfo = std::string(text.substr(0, at));
    text = text.substr(at + 1);
  }
  // Taken before the brackets and port are removed: "[::1]:8080" keeps that form for the Host
  // header, while host becomes "::1" and port "8080".
  a.hostHeader = std::string(text);
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      a.error = "an IPv6 address without its closing ']'";
      return a;
    }
    a.host = std::string(text.substr(1, close - 1));
    text = text.substr(close + 1);
    if (!text.empty() && text.front() != ':') {
      a.error = "something after the IPv6 address that is not a port";
      return a;
    }
  } else {
    const auto colon = text.find(':');
    a.host = std::string(text.substr(0, colon));
    text = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (a.host.empty()) {
    a.error = "no host";
    return a;
  }
  a.port = defaultPort;
  if (!text.empty()) {
    const std::string_view port = text.substr(1);
    unsigned long value = 0;
    // The limit of five digits keeps the value at 99999 or less, so it cannot overflow. A bare ':'
    // with no port is an error and does not fall back to the default.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || value == 0 || value > 65535) {
      a.error = "a port from 1 to 65535 after the host's ':'";
      return a;
    }
    a.port = std::string(port);
  }
  return a;
}

// The scheme's length with its "://", or 0 when the URL starts with none of `schemes`.
std::size_t schemeLength(std::string_view url, std::initializer_list<std::string_view> schemes) {
  for (std::string_view scheme : schemes) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) return scheme.size();
  }
  return 0;
}

}  // namespace

SnapshotParse parseSnapshotUrl(const std::string& url) {
  SnapshotParse parsed;
  if (!plain(url)) {
    parsed.error = "a URL of printable characters without spaces is needed";
    return parsed;
  }
  const std::size_t start = schemeLength(url, {"http://"});
  if (start == 0) {
    parsed.error = "an http:// URL is needed (the gateway fetches it from the encoder)";
    return parsed;
  }
  const std::string_view rest = std::string_view(url).substr(start);
  // The first '/', '?' or '#' ends the authority, so a password that contains one must have it
  // percent-encoded.
  const auto pathAt = rest.find_first_of("/?#");
  Authority a = authority(rest.substr(0, pathAt), "80");
  if (!a.error.empty()) {
    parsed.error = a.error;
    return parsed;
  }
  SnapshotSource source;
  if (!a.userInfo.empty()) {
    // Decoded only after the split at '@', so an encoded %40 cannot be taken for the separator.
    auto decoded = percentDecoded(a.userInfo);
    if (!decoded) {
      parsed.error = "the user and password hold a bad %-escape or a control character";
      return parsed;
    }
    source.userInfo = *decoded;
  }
  std::string_view target = pathAt == std::string_view::npos ? "/" : rest.substr(pathAt);
  target = target.substr(0, target.find('#'));  // a fragment is the browser's, never sent
  source.target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  source.host = a.host;
  source.port = a.port;
  source.hostHeader = a.hostHeader;
  parsed.source = source;
  return parsed;
}

VideoParse parseVideoUrl(const std::string& url) {
  VideoParse parsed;
  if (!plain(url)) {
    parsed.error = "a URL of printable characters without spaces is needed";
    return parsed;
  }
  const std::size_t start = schemeLength(url, {"http://", "https://"});
  if (start == 0) {
    parsed.error = "an http:// or https:// URL is needed";
    return parsed;
  }
  const std::string_view rest = std::string_view(url).substr(start);
  const std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  Authority a = authority(auth, url[4] == 's' ? "443" : "80");
  if (!a.error.empty()) {
    parsed.error = a.error;
    return parsed;
  }
  if (!a.userInfo.empty() || auth.find('@') != std::string_view::npos) {
    parsed.error = "holds a user or password, which every browser showing the camera would be sent";
    return parsed;
  }
  // The policy's source expression: no quote, comma or semicolon can be in it (plain() and the
  // authority's own characters), so it cannot widen the page's policy.
  for (char c : auth) {
    if (c == '\'' || c == ';' || c == ',' || c == '"') {
      parsed.error = "a host with a character that no host name holds";
      return parsed;
    }
  }
  parsed.origin = url.substr(0, start) + std::string(auth);
  return parsed;
}

}  // namespace ptzgate
