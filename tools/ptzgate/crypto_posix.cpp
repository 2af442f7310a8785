/*
 * Leaves both jobs to OpenSSL's own one-call functions.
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

bool randomBytes(unsigned char* bytes, std::size_t count) {
  // RAND_bytes takes an int: a larger count is refused before the cast could change it.
  return count <= INT_MAX && RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

}  // namespace ptzgate
