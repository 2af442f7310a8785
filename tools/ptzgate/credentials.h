// Tokens as the gateway wants them: a fresh one for `ptzgate --new-token`, and the checks at
// start that refuse users whose token is a common password or is shared with another user (the
// log could then not tell who moved a camera).
#ifndef TOOLS_PTZGATE_CREDENTIALS_H
#define TOOLS_PTZGATE_CREDENTIALS_H

#include <cstddef>
#include <string>
#include <vector>

#include "ptzgate/config.h"

namespace ptzgate {

// `count` bytes as lowercase hex.
std::string lowerHex(const unsigned char* bytes, std::size_t count);
// `count` bytes from the system's cryptographic generator as hex; empty if the generator fails.
std::string randomHex(std::size_t count);

struct NewToken {
  std::string token;  // 256 random bits as hex; empty when the system's generator failed
  std::string hash;   // "sha256:" and its hex, as the configuration takes it
};
NewToken newToken();

// "sha256:" and the hex of `hash`.
std::string hashText(const TokenHash& hash);

// Why these users may not be served (the first problem, naming the user), or an empty string.
std::string credentialsProblem(const std::vector<UserConfig>& users);

}  // namespace ptzgate

#endif
