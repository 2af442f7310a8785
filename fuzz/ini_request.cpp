/*
 * Cuts a byte string into a settings request and cleans the names and value so that they can be
 * written and read back. readIniRequest consumes the fields in order through take, and the text is
 * whatever remains. sectionIn and keyIn then apply the flags against a model of that text; keyIn
 * needs the section already chosen, so sectionIn comes first.
 */
#include "ini_request.h"

#include <vector>

namespace fuzz {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == 0x1A;
}

std::string take(const uint8_t*& p, const uint8_t* end) {
  size_t n = p < end ? *p++ : 0;
  // A length beyond the remaining bytes is clamped, so short input yields shorter or empty fields
  // instead of an error.
  if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
  std::string s(reinterpret_cast<const char*>(p), n);
  p += n;
  return s;
}

// One line of text: no line ends, no NUL (names and values are C strings).
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n' || c == '\0') c = '_';
  }
  return s;
}

std::string trimmed(std::string s) {
  size_t begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The reader trims a section's name inside its brackets, so a caller's name has no blanks
// around it (as the module's own section has none).
std::string asSection(const std::string& s) { return trimmed(oneLine(s)); }

std::string asKey(std::string s) {
  s = oneLine(s);
  for (char& c : s) {
    if (c == '=') c = '_';
  }
  s = trimmed(s);
  if (s.empty()) s = "7";
  // Checked after trimming, since " [a" begins with '[' only once its blank is gone; the "7" above
  // guarantees a first character.
  if (s[0] == '[') s[0] = '_';
  return s;
}

std::string asValue(const std::string& raw) {
  std::string s = trimmed(oneLine(raw));
  // The reader would strip a matching pair, so the closing quote is replaced: "ab" in double
  // quotes keeps its opening quote and ends in '_'.
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) s.back() = '_';
  return s;
}

}  // namespace

IniRequest readIniRequest(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  IniRequest r;
  r.flags = p < end ? *p++ : 0;
  r.section = asSection(take(p, end));
  r.key = asKey(take(p, end));
  r.value = asValue(take(p, end));
  r.selector = p < end ? *p++ : 0;
  r.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  return r;
}

std::string IniRequest::sectionIn(const IniModel& model) const {
  if (flags & 1) return "PelcoD_Brastok";
  const std::vector<std::string_view>& names = model.sectionNames();
  // Cleaned again because a name cut at a NUL may end in a blank; the cleaned name can then be one
  // the text does not contain.
  if ((flags & 2) && !names.empty()) return asSection(std::string(names[selector % names.size()]));
  return section;
}

std::string IniRequest::keyIn(const IniModel& model, const std::string& chosenSection) const {
  const std::vector<IniModel::Key>* keys = model.keys(chosenSection);
  // A section that is absent or has no keys falls back to the given key, which also avoids a
  // modulo by zero.
  if ((flags & 4) && keys != nullptr && !keys->empty())
    return asKey(std::string((*keys)[selector % keys->size()].name));
  return key;
}

}  // namespace fuzz
