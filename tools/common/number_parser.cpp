/*
 * Checks a word's characters before the C library converts it, since strtoull and strtod alone
 * would also take signs, leading blanks or exponents.
 */
#include "common/number_parser.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ptztools {
namespace {

bool allDigits(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

std::string quoted(const std::string& word) {
  std::string out = "'";
  // Unsigned, so that bytes of 0x80 and above do not compare as negative and get escaped.
  for (unsigned char c : word) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

uint64_t parseNumber(const std::string& word, uint64_t min, uint64_t max, const std::string& what) {
  const std::string range = " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  // Twenty digits hold every 64-bit value; longer text is out of range whatever it says.
  if (!allDigits(word) || word.size() > 20)
    throw ParseError("bad " + what + " " + quoted(word) + range);
  // strtoull reports overflow through errno but never clears it. Twenty digits can still overflow,
  // as 99999999999999999999 does.
  errno = 0;
  const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
  if (errno == ERANGE || value < min || value > max) {
    throw ParseError("bad " + what + " " + quoted(word) + range);
  }
  return value;
}

std::optional<double> decimalValue(const std::string& word) {
  bool point = false;
  bool digit = false;
  for (unsigned char c : word) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (std::isdigit(c)) {
      digit = true;
    } else {
      return std::nullopt;
    }
  }
  // Refuses the empty word and a lone ".", for which strtod would just return 0.
  if (!digit) return std::nullopt;
  return std::strtod(word.c_str(), nullptr);
}

}  // namespace ptztools
