// The two digests an ONVIF client may sign a request with, as pure functions of their inputs:
// WS-Security's UsernameToken PasswordDigest, Base64(SHA-1(nonce + created + password)), and
// HTTP Digest access authentication with qop=auth, MD5 or SHA-256; with the readers of their
// texts (an Authorization header).
#ifndef TOOLS_PTZGATE_ONVIF_DIGEST_H
#define TOOLS_PTZGATE_ONVIF_DIGEST_H

#include <optional>
#include <string>
#include <string_view>

#include "ptzgate/crypto.h"

namespace ptzgate::onvif {

std::string base64Encode(std::string_view bytes);
// Empty optional for a text that is not base64.
std::optional<std::string> base64Decode(std::string_view text);
std::string hexOf(std::string_view bytes);

// Base64(SHA-1(nonce + created + password)), the nonce as raw bytes.
std::string passwordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);

// The parameters of an "Authorization: Digest ..." header.
struct DigestAuthorization {
  std::string username;
  std::string realm;
  std::string nonce;
  std::string uri;
  std::string response;
  std::string algorithm;  // as sent; empty means MD5
  std::string qop;
  std::string nc;
  std::string cnonce;
  std::string opaque;
};
// Empty optional when the header is not Digest or is malformed.
std::optional<DigestAuthorization> readDigestAuthorization(std::string_view header);

// The hash an algorithm name stands for ("MD5" or absent, "SHA-256"); none for another name.
std::optional<HashKind> digestAlgorithm(std::string_view name);

// The request-digest of qop=auth, in lower-case hex:
// H(H(user:realm:password):nonce:nc:cnonce:qop:H(method:uri)).
std::string digestResponse(HashKind hash, std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view method, std::string_view uri,
                           std::string_view nonce, std::string_view nc, std::string_view cnonce,
                           std::string_view qop);

// Compares two texts in a time that depends only on their lengths.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace ptzgate::onvif

#endif
