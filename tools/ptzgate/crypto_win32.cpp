#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "ptzgate/crypto.h"

namespace ptzgate {

namespace {

// One hash of `text` by the provider `algorithm` into `out` (exactly the hash's size).
bool cngHash(LPCWSTR algorithm, std::string_view text, unsigned char* out, ULONG size) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) return false;
  BCRYPT_HASH_HANDLE state = nullptr;
  bool ok = BCryptCreateHash(provider, &state, nullptr, 0, nullptr, 0, 0) == 0;
  // A token is far below 4 GiB (the request's own bound); a longer text would be cut, and the
  // hash then matches nothing stored.
  ok = ok && text.size() <= 0xFFFFFFFFu &&
       BCryptHashData(state, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                      static_cast<ULONG>(text.size()), 0) == 0;
  ok = ok && BCryptFinishHash(state, out, size, 0) == 0;
  if (state != nullptr) BCryptDestroyHash(state);
  BCryptCloseAlgorithmProvider(provider, 0);
  return ok;
}

}  // namespace

TokenHash sha256(std::string_view text) {
  TokenHash hash{};
  const bool ok = cngHash(BCRYPT_SHA256_ALGORITHM, text, hash.data(), hash.size());
  // A failed hash must equal no user's: random bits in its place.
  if (!ok && !randomBytes(hash.data(), hash.size())) hash.fill(0xFF);
  return hash;
}

std::string hashBytes(HashKind kind, std::string_view text) {
  const LPCWSTR algorithm = kind == HashKind::Md5    ? BCRYPT_MD5_ALGORITHM
                            : kind == HashKind::Sha1 ? BCRYPT_SHA1_ALGORITHM
                                                     : BCRYPT_SHA256_ALGORITHM;
  std::string out(kind == HashKind::Md5 ? 16 : kind == HashKind::Sha1 ? 20 : 32, '\0');
  if (!cngHash(algorithm, text, reinterpret_cast<unsigned char*>(out.data()),
               static_cast<ULONG>(out.size())))
    return {};
  return out;
}

bool randomBytes(unsigned char* bytes, std::size_t count) {
  return count <= 0xFFFFFFFFu && BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace ptzgate
