/*
 * Walks a copy of the arguments with one shared index. next() classifies a word, while value(),
 * valuesWhile() and rest() take the words after it by moving the same index. An option's value
 * must be asked for before the next call of next(), which drops the inline part.
 */
#include "common/argument_scanner.h"

#include <cctype>

#include "common/number_parser.h"

namespace ptztools {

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
  if (next_ >= args_.size()) {
    word_.clear();
    return Kind::End;
  }
  word_ = args_[next_++];
  if (!optionsEnded_ && word_ == "--") {
    optionsEnded_ = true;
    // Recurses only once: optionsEnded_ is now set, so a second "--" comes back as an operand.
    return next();
  }
  if (optionsEnded_ || word_.size() < 2 || word_[0] != '-') return Kind::Operand;
  // Only words with two dashes are split: "--port=7" becomes "--port" and "7", and "--port=" has
  // an empty inline value, but "-p=7" stays whole.
  const std::size_t eq = word_.find('=');
  if (word_.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    hasInline_ = true;
    inline_ = word_.substr(eq + 1);
    word_.resize(eq);
  }
  return Kind::Option;
}

std::string ArgumentScanner::value() {
  if (hasInline_) return inline_;
  if (next_ >= args_.size()) throw ParseError("option " + word_ + " needs a value");
  return args_[next_++];
}

std::vector<std::string> ArgumentScanner::valuesWhile(bool (*accept)(const std::string& word)) {
  std::vector<std::string> values;
  while (next_ < args_.size() && !optionsEnded_ && accept(args_[next_])) {
    values.push_back(args_[next_++]);
  }
  return values;
}

void ArgumentScanner::noValue() const {
  if (hasInline_) throw ParseError("option " + word_ + " takes no value");
}

std::vector<std::string> ArgumentScanner::rest() {
  std::vector<std::string> words(args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
  next_ = args_.size();
  return words;
}

}  // namespace ptztools
