/*
 * Turns typed words into checked values and walks a command line word by word. ArgumentScanner
 * copies the arguments, and next, value, valuesWhile and rest advance one shared index, so the
 * caller calls next first and then asks for the current option's values. The first fault sticks in
 * error_ and next answers End from then on, which ends a caller's loop. Numbers go through
 * parseNumber, whose messages show the word through quoted.
 */
#include "core/arguments.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/os.h"

namespace ptztools {
namespace {

bool allDigits(std::string_view word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

std::string quoted(std::string_view word) {
  os::CharacterReader characters;
  std::string out = "'";
  while (!word.empty()) {
    const auto [length, code] = characters.next(word);
    if (code < 0 || os::isControl(code)) {
      // Each byte as \xNN: a byte that is no character may be a control to another reader.
      for (std::size_t i = 0; i < length; ++i) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(word[i]));
        out += escaped;
      }
    } else {
      out.append(word.data(), length);
    }
    word.remove_prefix(length);
  }
  return out + "'";
}

Parsed<uint64_t> parseNumber(std::string_view word, uint64_t min, uint64_t max,
                             const std::string& what) {
  Parsed<uint64_t> result;
  // strtoull needs a terminated string, which a string_view does not promise.
  const std::string text(word);
  // Twenty digits hold every 64-bit value; longer text is out of range whatever it says.
  bool good = allDigits(word) && word.size() <= 20;
  if (good) {
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would spoil a good
    // number. 99999999999999999999 has twenty digits, passes the length check and is caught by
    // this.
    errno = 0;
    result.value = std::strtoull(text.c_str(), nullptr, 10);
    good = errno != ERANGE && result.value >= min && result.value <= max;
  }
  if (!good) {
    result.value = 0;
    result.error = "bad " + what + " " + quoted(word) + " (" + std::to_string(min) + " to " +
                   std::to_string(max) + ")";
  }
  return result;
}

// Gathers the digits as one integer and divides by a power of ten at the end: "2.50" gives
// mantissa 250 and scale 100, so 2.5.
std::optional<double> decimalValue(std::string_view word) {
  // Read here rather than by strtod, which would accept more than this and brings a whole
  // floating-point reader into the Windows program. Digits past the eighteenth change nothing a
  // wait can tell.
  bool point = false;
  bool digit = false;
  uint64_t mantissa = 0;
  int digits = 0;
  double scale = 1;
  for (unsigned char c : word) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (std::isdigit(c)) {
      digit = true;
      if (digits < 18) {
        mantissa = mantissa * 10 + (c - '0');
        // Leading zeros do not use up the eighteen places, and eighteen digits always fit in 64
        // bits.
        if (mantissa != 0) ++digits;
        if (point) scale *= 10;
      } else if (!point) {
        scale /= 10;  // a digit too many before the point still counts as a power of ten
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return static_cast<double>(mantissa) / scale;
}

bool looksLikeOption(const std::string& word) {
  const std::size_t at = word.compare(0, 2, "--") == 0 ? 2 : 1;
  return word.size() > at && word[0] == '-' &&
         std::isalpha(static_cast<unsigned char>(word[at])) != 0;
}

ArgumentScanner::ArgumentScanner(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

ArgumentScanner::Kind ArgumentScanner::next() {
  hasInline_ = false;
  inline_.clear();
  if (!error_.empty() || next_ >= args_.size()) {
    word_.clear();
    return Kind::End;
  }
  word_ = args_[next_++];
  if (!optionsEnded_ && word_ == "--") {
    optionsEnded_ = true;
    // Goes one level deep at most, since optionsEnded_ is now set; a second "--" is an operand.
    return next();
  }
  if (optionsEnded_ || word_.size() < 2 || word_[0] != '-') return Kind::Operand;
  const std::size_t eq = word_.find('=');
  // Only the "--" form is split, at the first '=': "--a=b=c" gives "--a" and "b=c", while "-a=b"
  // stays whole.
  if (word_.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    hasInline_ = true;
    inline_ = word_.substr(eq + 1);
    word_.resize(eq);
  }
  return Kind::Option;
}

void ArgumentScanner::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

std::string ArgumentScanner::value() {
  // An inline value may be empty, as in "--port=". Without one the next word is taken whatever it
  // looks like, even "--json".
  if (hasInline_) return inline_;
  if (next_ >= args_.size()) {
    fail("option " + word_ + " needs a value");
    return "";
  }
  return args_[next_++];
}

uint64_t ArgumentScanner::number(uint64_t min, uint64_t max, const std::string& what) {
  const std::string text = value();
  // After a missing value there is nothing to parse, and the message already recorded stands.
  if (!error_.empty()) return 0;
  const Parsed<uint64_t> n = parseNumber(text, min, max, what);
  if (!n.ok()) fail(n.error);
  return n.value;
}

std::vector<std::string> ArgumentScanner::valuesWhile(bool (*accept)(const std::string& word)) {
  std::vector<std::string> values;
  // The first refused word is not consumed, so the following next returns it.
  while (next_ < args_.size() && !optionsEnded_ && accept(args_[next_])) {
    values.push_back(args_[next_++]);
  }
  return values;
}

void ArgumentScanner::noValue() {
  if (hasInline_) fail("option " + word_ + " takes no value");
}

bool ArgumentScanner::flag(const char* shortName, const char* longName, bool& into) {
  if (!is(shortName, longName)) return false;
  noValue();
  into = true;
  return true;
}

std::vector<std::string> ArgumentScanner::rest() {
  std::vector<std::string> words(args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
  next_ = args_.size();
  return words;
}

}  // namespace ptztools
