#include "ptzgate/credentials.h"

#include <map>

#include "ptzgate/crypto.h"

namespace ptzgate {
namespace {

// The passwords that every guessing list tries first. A token is the only thing between the
// network and the cameras; one of these would fall to the first few hundred guesses.
constexpr const char* kCommonPasswords[] = {
    "",         "0",         "1",         "12",         "123",         "1234",
    "12345",    "123456",    "1234567",   "12345678",   "123456789",   "1234567890",
    "0000",     "00000000",  "1111",      "111111",     "11111111",    "121212",
    "123123",   "123321",    "654321",    "666666",     "696969",      "7777777",
    "888888",   "987654321", "abc123",    "admin",      "admin123",    "administrator",
    "changeme", "default",   "dragon",    "football",   "guest",       "iloveyou",
    "letmein",  "login",     "master",    "monkey",     "operator",    "ops",
    "pass",     "passw0rd",  "password",  "password1",  "password123", "pelco",
    "ptz",      "qwerty",    "qwerty123", "qwertyuiop", "root",        "secret",
    "shadow",   "sunshine",  "superuser", "test",       "test123",     "toor",
    "trustno1", "user",      "welcome",   "camera",     "cctv",        "security",
    "token",    "ptzgate",   "service",   "support",
};

}  // namespace

std::string lowerHex(const unsigned char* bytes, std::size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

std::string randomHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!randomBytes(bytes.data(), count)) return "";
  return lowerHex(bytes.data(), count);
}

std::string hashText(const TokenHash& hash) {
  return "sha256:" + lowerHex(hash.data(), hash.size());
}

NewToken newToken() {
  NewToken fresh;
  // Twice the 128 bits that no guessing can cover; hex, so that it survives any shell and file.
  fresh.token = randomHex(32);
  if (!fresh.token.empty()) fresh.hash = hashText(sha256(fresh.token));
  return fresh;
}

std::string credentialsProblem(const std::vector<UserConfig>& users) {
  std::map<TokenHash, std::string> common;
  for (const char* password : kCommonPasswords) common.emplace(sha256(password), password);
  std::map<TokenHash, const UserConfig*> seen;
  for (const UserConfig& user : users) {
    if (common.count(user.tokenHash))
      return "user '" + user.name +
             "': the token is a common password that any guesser tries first (make one with "
             "ptzgate --new-token)";
    auto [it, fresh] = seen.emplace(user.tokenHash, &user);
    if (!fresh)
      return "users '" + it->second->name + "' and '" + user.name +
             "' have the same token: each user needs a token of their own";
  }
  return "";
}

}  // namespace ptzgate
