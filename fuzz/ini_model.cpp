/*
 * Models a settings text by splitting it once into line ranges and into sections of keys, then
 * answers lookups and writes from those tables. The constructor fills everything except each
 * section's name index, which firstKeyOf builds on the first search. find and written both locate
 * a key through section and firstKeyOf, so a write replaces the very line a read takes its value
 * from. profileInteger stands apart and works on a value alone.
 */
#include "ini_model.h"

namespace fuzz {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == 0x1A;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A name or value is a C string to Windows: a NUL ends it, after the blanks were trimmed.
std::string_view cutAtNul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string_view unquoted(std::string_view v) {
  // The size test keeps a lone quote from matching itself as both the opening and the closing one.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// Folds case exactly as NameEqual does; names that compare equal must hash alike, or the maps
// would miss them.
size_t NameHash::operator()(std::string_view name) const {
  size_t h = 5381;
  for (char c : name) h = h * 33 + static_cast<unsigned char>(lower(c));
  return h;
}

bool NameEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

IniModel::IniModel(const std::string& text) : text_(text) {
  const std::string_view all(text);
  Section* current = nullptr;  // the first section of its name, while its lines run
  size_t p = 0;
  while (p < all.size()) {
    size_t end = p;
    while (end < all.size() && all[end] != '\r' && all[end] != '\n') ++end;
    const size_t n = lines_.size();
    // Blank lines, and lines that belong to no counted section, are recorded too, because written
    // rebuilds the text from this list.
    lines_.push_back(Line{p, end - p});
    const std::string_view raw = all.substr(p, end - p);
    p = end;
    // CR directly followed by LF is one line end; LF followed by CR is two, with an empty line
    // between them.
    if (p < all.size()) p += all[p] == '\r' && p + 1 < all.size() && all[p + 1] == '\n' ? 2 : 1;

    const std::string_view line = trimmed(raw);
    if (line.empty()) continue;
    // The last ']' closes the name, so "[a]b] c" names the section "a]b" and the rest is ignored.
    const size_t close = line.rfind(']');
    if (line[0] == '[' && close != std::string_view::npos && close > 0) {
      const std::string_view name = cutAtNul(trimmed(line.substr(1, close - 1)));
      auto inserted = sections_.emplace(name, Section{n, {}, {}, {}, false});
      // A repeated name leaves current null, so the keys below it are skipped rather than added to
      // the first section. The pointer stays valid while the map grows, since unordered_map does
      // not move its elements on a rehash.
      current = inserted.second ? &inserted.first->second : nullptr;
      if (inserted.second) sectionNames_.push_back(name);
      continue;
    }
    if (current == nullptr) continue;
    const size_t equals = line.find('=');
    Key key;
    // Without '=', substr takes the whole line as the name. As trimming comes before the cut, a
    // blank just ahead of a NUL stays in the name.
    key.name = cutAtNul(trimmed(line.substr(0, equals)));
    if (equals != std::string_view::npos) {
      key.value = unquoted(cutAtNul(trimmed(line.substr(equals + 1))));
    }
    current->keys.push_back(key);
    current->keyLines.push_back(n);
    current->lastFilledLine = n;
  }
}

const IniModel::Section* IniModel::section(std::string_view name) const {
  const auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : &it->second;
}

// The first call for a section changes its mutable index although the method is const, so threads
// sharing a model would need a lock. emplace keeps the entry already there, which makes the
// earliest of duplicate names win.
size_t IniModel::firstKeyOf(const Section& s, std::string_view key) const {
  if (!s.indexed) {
    s.firstKey.reserve(s.keys.size());
    for (size_t i = 0; i < s.keys.size(); ++i) s.firstKey.emplace(s.keys[i].name, i);
    s.indexed = true;
  }
  const auto it = s.firstKey.find(key);
  return it == s.firstKey.end() ? s.keys.size() : it->second;
}

const std::vector<IniModel::Key>* IniModel::keys(std::string_view name) const {
  const Section* s = section(name);
  return s == nullptr ? nullptr : &s->keys;
}

bool IniModel::find(std::string_view name, std::string_view key, std::string_view* value) const {
  const Section* s = section(name);
  if (s == nullptr) return false;
  const size_t i = firstKeyOf(*s, key);
  if (i == s->keys.size()) return false;
  *value = s->keys[i].value;
  return true;
}

// Writing y=2 into section a of "[a]\nx=1\n\n[b]" puts the new line after x=1 and before the blank
// line, and the last line gains a CRLF it did not have.
std::string IniModel::written(std::string_view name, std::string_view key,
                              std::string_view value) const {
  const Section* s = section(name);
  size_t replaced = lines_.size();  // none
  if (s != nullptr) {
    const size_t i = firstKeyOf(*s, key);
    if (i < s->keys.size()) replaced = s->keyLines[i];
  }
  std::string keyLine;
  keyLine.append(key).append("=").append(value).append("\r\n");
  std::string out;
  out.reserve(text_.size() + 2 * lines_.size() + keyLine.size() + name.size() + 4);
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (n == replaced) {
      out += keyLine;
      continue;
    }
    out.append(text_, lines_[n].begin, lines_[n].size);
    out += "\r\n";
    // Runs when the section exists but the key does not. A section without keys has its header as
    // the last filled line, so the key lands right below it.
    if (s != nullptr && replaced == lines_.size() && n == s->lastFilledLine) out += keyLine;
  }
  if (s == nullptr) out.append("[").append(name).append("]\r\n").append(keyLine);
  return out;
}

uint32_t profileInteger(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  uint32_t base = 10;
  // Needs a character after the '0', so a plain "0" stays decimal; "08" also stays decimal and
  // keeps its zero, giving 8.
  if (i + 1 < value.size() && value[i] == '0') {
    const char prefix = value[i + 1];
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t result = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Letters pass the digit test above and are stopped here: "12a" gives 12, while "0x1F" gives
    // 31.
    if (digit >= base) break;
    result = result * base + digit;
  }
  // Unsigned subtraction wraps, so "-1" gives 4294967295.
  return negative ? 0u - result : result;
}

}  // namespace fuzz
