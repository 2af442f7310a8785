/*
 * Turns text into the hashes and encodings that ONVIF authentication compares, and splits a Digest
 * header into its parameters. The functions keep no state; malformed input yields an empty
 * optional. The header reader only settles the syntax, leaving realm, qop and address for the
 * caller to judge, and the caller passes the parsed values on to digestResponse() and compares the
 * result with sameSecret().
 */
#include "ptzgate/onvif/digest.h"

#include <boost/beast/core/detail/base64.hpp>
#include <cctype>

namespace ptzgate::onvif {
namespace {

namespace b64 = boost::beast::detail::base64;

std::string hashHex(HashKind hash, std::string_view text) { return hexOf(hashBytes(hash, text)); }

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out(b64::encoded_size(bytes.size()), '\0');
  // The size reserved is an upper bound; encode() returns the count it wrote.
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

// Accepts whole groups of four with '=' only as the last one or two characters. "QQ==" decodes to
// "A"; "QQ=A" fails because a character follows padding, and "A===" because its first '=' stands
// too early. Empty text gives an empty string, not a failure, so a caller that needs bytes must
// check for that.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool padding = c == '=' && i + 2 >= text.size();
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !padding)
      return std::nullopt;
    if (c != '=' && i > 0 && text[i - 1] == '=') return std::nullopt;
  }
  std::string out(b64::decoded_size(text.size()), '\0');
  const auto used = b64::decode(out.data(), text.data(), text.size());
  // The decoder stops at the padding, which the check above has placed.
  if (used.second != text.size() - (text.size() - text.find_last_not_of('=') - 1) && !text.empty())
    return std::nullopt;
  // The buffer was sized at three bytes for each four characters; for "QQ==" it is cut from 3 to
  // 1.
  out.resize(used.first);
  return out;
}

std::string hexOf(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned so that one of 0x80 or above does not shift to a negative
  // index.
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string passwordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
  std::string input;
  input.reserve(nonce.size() + created.size() + password.size());
  input.append(nonce).append(created).append(password);
  return base64Encode(hashBytes(HashKind::Sha1, input));
}

std::optional<DigestAuthorization> readDigestAuthorization(std::string_view h) {
  const auto skipBlanks = [&](std::size_t& at) {
    while (at < h.size() && (h[at] == ' ' || h[at] == '\t')) ++at;
  };
  std::size_t at = 0;
  skipBlanks(at);
  // Six letters of the scheme and one blank: this makes the unchecked reads below, up to h[at]
  // after the scheme, stay in range.
  if (h.size() < at + 7) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(h[at + i])) != "digest"[i]) return std::nullopt;
  at += 6;
  if (h[at] != ' ' && h[at] != '\t') return std::nullopt;
  DigestAuthorization out;
  while (true) {
    skipBlanks(at);
    if (at >= h.size()) break;
    const std::size_t keyStart = at;
    while (at < h.size() && (std::isalnum(static_cast<unsigned char>(h[at])) || h[at] == '-')) ++at;
    std::string key(h.substr(keyStart, at - keyStart));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    skipBlanks(at);
    if (key.empty() || at >= h.size() || h[at] != '=') return std::nullopt;
    ++at;
    skipBlanks(at);
    std::string value;
    if (at < h.size() && h[at] == '"') {
      ++at;
      while (at < h.size() && h[at] != '"') {
        // A backslash is dropped and the character after it taken literally, so an escaped quote
        // does not end the value.
        if (h[at] == '\\' && at + 1 < h.size()) ++at;
        value += h[at++];
      }
      if (at >= h.size()) return std::nullopt;
      ++at;
    } else {
      while (at < h.size() && h[at] != ',' && h[at] != ' ' && h[at] != '\t') value += h[at++];
    }
    // Parameters with other names are parsed and ignored; of a repeated one the last value stays.
    if (key == "username")
      out.username = value;
    else if (key == "realm")
      out.realm = value;
    else if (key == "nonce")
      out.nonce = value;
    else if (key == "uri")
      out.uri = value;
    else if (key == "response")
      out.response = value;
    else if (key == "algorithm")
      out.algorithm = value;
    else if (key == "qop")
      out.qop = value;
    else if (key == "nc")
      out.nc = value;
    else if (key == "cnonce")
      out.cnonce = value;
    else if (key == "opaque")
      out.opaque = value;
    skipBlanks(at);
    // Parameters must be parted by commas. One trailing comma passes, since the loop then finds
    // the end of the text, but two in a row fail on the empty key.
    if (at < h.size()) {
      if (h[at] != ',') return std::nullopt;
      ++at;
    }
  }
  // Without these three no answer can be checked; the other fields may be left empty here.
  if (out.username.empty() || out.nonce.empty() || out.response.empty()) return std::nullopt;
  return out;
}

// Names are compared exactly, so the "-sess" variants, which hash differently, yield nothing.
std::optional<HashKind> digestAlgorithm(std::string_view name) {
  if (name.empty() || name == "MD5") return HashKind::Md5;
  if (name == "SHA-256") return HashKind::Sha256;
  return std::nullopt;
}

std::string digestResponse(HashKind hash, std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view method, std::string_view uri,
                           std::string_view nonce, std::string_view nc, std::string_view cnonce,
                           std::string_view qop) {
  const auto join = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (const std::string_view p : parts) {
      if (!first) out += ':';
      out.append(p);
      first = false;
    }
    return out;
  };
  // The inner hashes go into the outer one as their lower-case hex text, not as raw bytes;
  // upper-case digits would change the result.
  const std::string ha1 = hashHex(hash, join({user, realm, password}));
  const std::string ha2 = hashHex(hash, join({method, uri}));
  return hashHex(hash, join({ha1, nonce, nc, cnonce, qop, ha2}));
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects the differing bits of every position instead of stopping at the first, so the time
  // does not show how much of a guess was right.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace ptzgate::onvif
