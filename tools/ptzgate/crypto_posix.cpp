/*
 * Makes hashes and random bytes with OpenSSL's one-shot calls, holding no context between them.
 */
#include "ptzgate/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace ptzgate {

TokenHash sha256(std::string_view text) {
  TokenHash hash{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), hash.data(), &length, EVP_sha256(), nullptr);
  return hash;
}

std::string hashBytes(HashKind kind, std::string_view text) {
  const EVP_MD* md = kind == HashKind::Md5    ? EVP_md5()
                     : kind == HashKind::Sha1 ? EVP_sha1()
                                              : EVP_sha256();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets `length` to the size of the kind's hash: 16, 20 or 32 bytes.
  if (EVP_Digest(text.data(), text.size(), out, &length, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

bool randomBytes(unsigned char* bytes, std::size_t count) {
  // RAND_bytes takes an int: a larger count is refused before the cast could change it.
  return count <= INT_MAX && RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

}  // namespace ptzgate
