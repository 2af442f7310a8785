// Words from a command line or a script turned into numbers, strictly: what a person typed either
// is the number or is refused with a message that names it.
#ifndef TOOLS_COMMON_NUMBER_PARSER_H
#define TOOLS_COMMON_NUMBER_PARSER_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ptztools {

// A word that cannot be understood; what() is one line naming the culprit.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 'word' for an error message, with control characters (a stray arrow key) shown as \xNN so that
// the message cannot steer the terminal it is printed on.
std::string quoted(const std::string& word);

// Decimal digits only (no sign, no blanks, no base prefix), within [min, max].
// Throws ParseError("bad <what> '<word>' (<min> to <max>)").
uint64_t parseNumber(const std::string& word, uint64_t min, uint64_t max, const std::string& what);

// Digits with at most one decimal point and at least one digit ("2", "0.5", ".5", "1."); no sign,
// no exponent. Nothing for any other word.
std::optional<double> decimalValue(const std::string& word);

}  // namespace ptztools

#endif
