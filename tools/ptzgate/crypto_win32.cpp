#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "ptzgate/crypto.h"

namespace ptzgate {

TokenHash sha256(std::string_view text) {
  TokenHash hash{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    return hash;
  BCRYPT_HASH_HANDLE state = nullptr;
  bool ok = BCryptCreateHash(algorithm, &state, nullptr, 0, nullptr, 0, 0) == 0;
  // A token is far below 4 GiB (the request's own bound); a longer text would be cut, and the
  // hash then matches nothing stored.
  ok = ok && text.size() <= 0xFFFFFFFFu &&
       BCryptHashData(state, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                      static_cast<ULONG>(text.size()), 0) == 0;
  ok = ok && BCryptFinishHash(state, hash.data(), static_cast<ULONG>(hash.size()), 0) == 0;
  if (state != nullptr) BCryptDestroyHash(state);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  // A failed hash must equal no user's: random bits in its place.
  if (!ok && !randomBytes(hash.data(), hash.size())) hash.fill(0xFF);
  return hash;
}

bool randomBytes(unsigned char* bytes, std::size_t count) {
  return count <= 0xFFFFFFFFu && BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace ptzgate
