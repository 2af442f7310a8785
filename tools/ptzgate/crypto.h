// The two things the gateway takes from the system's cryptography, one file per OS
// (crypto_posix.cpp: OpenSSL; crypto_win32.cpp: CNG, bcrypt.dll).
#ifndef TOOLS_PTZGATE_CRYPTO_H
#define TOOLS_PTZGATE_CRYPTO_H

#include <cstddef>
#include <string>
#include <string_view>

#include "ptzgate/config.h"

namespace ptzgate {

TokenHash sha256(std::string_view text);

// The hashes that the camera protocols' digests are made of: MD5 and SHA-256 for HTTP Digest,
// SHA-1 for the WS-Security password digest. The raw bytes of the hash; empty when the system
// cannot make it (which no digest matches).
enum class HashKind { Md5, Sha1, Sha256 };
std::string hashBytes(HashKind kind, std::string_view text);

// Fills `bytes` from the system's cryptographic generator; false when it fails.
bool randomBytes(unsigned char* bytes, std::size_t count);

}  // namespace ptzgate

#endif
