#include "platform/posix/ini_text.h"

#include <string.h>

#include "platform/posix/key_scan.h"

namespace ini {
namespace {

// What Windows trims around lines, names and values: white space and the DOS end-of-file mark.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == 0x1A;
}

Span trim(Span s) {
  while (s.size > 0 && isBlank(s.data[0])) {
    ++s.data;
    --s.size;
  }
  while (s.size > 0 && isBlank(s.data[s.size - 1])) --s.size;
  return s;
}

// Windows keeps each name and value as a C string: a NUL inside one ends it there, after the
// blanks around it have been trimmed ("7\0x=5" names the key "7", "7 \0=5" the key "7 ").
Span cutAtNul(Span s) {
  const char* nul = static_cast<const char*>(memchr(s.data, '\0', s.size));
  return nul == nullptr ? s : Span{s.data, static_cast<size_t>(nul - s.data)};
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(Span s, const char* name) {
  const size_t length = strlen(name);
  if (s.size != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (lower(s.data[i]) != lower(name[i])) return false;
  }
  return true;
}

// Walks a text line by line; a final line without terminator counts, an empty rest does not.
class Lines {
 public:
  explicit Lines(Span text) : p_(text.data), end_(text.data + text.size) {}
  bool next(Span* line) {
    if (p_ >= end_) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '\r' && *p_ != '\n') ++p_;
    *line = Span{start, static_cast<size_t>(p_ - start)};
    // CR, LF and CRLF each end one line.
    if (p_ < end_ && *p_ == '\r') {
      ++p_;
      if (p_ < end_ && *p_ == '\n') ++p_;
    } else if (p_ < end_) {
      ++p_;
    }
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

enum class Kind { Blank, Section, Key };

struct Line {
  Kind kind;
  Span name;   // section or key name, trimmed
  Span value;  // key value, trimmed (empty when the line has no '=')
};

Line classify(Span raw) {
  const Span text = trim(raw);
  if (text.size == 0) return Line{Kind::Blank, text, text};
  if (text.data[0] == '[') {
    const char* close = nullptr;
    for (size_t i = text.size; i-- > 1;) {
      if (text.data[i] == ']') {
        close = text.data + i;
        break;
      }
    }
    if (close != nullptr) {
      // The name is the text between the brackets, trimmed: "[ Name ]" names "Name".
      const Span name =
          cutAtNul(trim(Span{text.data + 1, static_cast<size_t>(close - text.data - 1)}));
      return Line{Kind::Section, name, Span{close, 0}};
    }
  }
  const char* equals = static_cast<const char*>(memchr(text.data, '=', text.size));
  if (equals == nullptr) return Line{Kind::Key, cutAtNul(text), Span{text.data + text.size, 0}};
  const Span name = cutAtNul(trim(Span{text.data, static_cast<size_t>(equals - text.data)}));
  const Span value =
      cutAtNul(trim(Span{equals + 1, static_cast<size_t>(text.data + text.size - equals - 1)}));
  return Line{Kind::Key, name, value};
}

Span stripQuotes(Span v) {
  if (v.size >= 2 && (v.data[0] == '"' || v.data[0] == '\'') && v.data[v.size - 1] == v.data[0]) {
    return Span{v.data + 1, v.size - 2};
  }
  return v;
}

// Where the first section of a name, and the key in it, stand (as line numbers).
struct Place {
  bool sectionFound = false;
  bool keyFound = false;
  size_t keyLine = 0;
  size_t lastFilledLine = 0;  // the section's last non-blank line (its header at least)
  Span value{nullptr, 0};
};

// Walks the first section named `section`: `header` gets its header's line number, and
// `visit(n, line)` sees each of its non-blank lines after the header. False when it is absent.
template <typename Visit>
bool walkFirstSection(Span text, const char* section, size_t* header, Visit visit) {
  bool found = false;
  Lines lines(text);
  Span raw;
  for (size_t n = 0; lines.next(&raw); ++n) {
    const Line line = classify(raw);
    if (line.kind == Kind::Section) {
      if (found) break;  // only the first section of that name counts
      if (equalsIgnoringCase(line.name, section)) {
        found = true;
        *header = n;
      }
      continue;
    }
    if (found && line.kind != Kind::Blank) visit(n, line);
  }
  return found;
}

Place locate(Span text, const char* section, const char* key) {
  Place place;
  size_t header = 0;
  bool filled = false;
  place.sectionFound = walkFirstSection(text, section, &header, [&](size_t n, const Line& line) {
    filled = true;
    place.lastFilledLine = n;
    if (!place.keyFound && equalsIgnoringCase(line.name, key)) {
      place.keyFound = true;
      place.keyLine = n;
      place.value = line.value;
    }
  });
  if (place.sectionFound && !filled) place.lastFilledLine = header;
  return place;
}

bool writeString(Sink& sink, const char* s) { return sink.write(s, strlen(s)); }

bool writeKeyLine(Sink& sink, const char* key, const char* value) {
  return writeString(sink, key) && writeString(sink, "=") && writeString(sink, value) &&
         writeString(sink, "\r\n");
}

}  // namespace

bool findValue(Span text, const char* section, const char* key, Span* value) {
  const Place place = locate(text, section, key);
  if (!place.keyFound) return false;
  *value = stripQuotes(place.value);
  return true;
}

KeySearch::KeySearch(const char* section, const char* key)
    : section_(section), key_{key, strlen(key)} {}

bool KeySearch::feed(Span piece) {
  const char* d = piece.data;
  size_t at = 0;
  while (!settled_ && at < piece.size) {
    // Only lines that may be the key's or a section's header need a look; an empty key (a line
    // such as "=5" has one) takes every line.
    const size_t candidate = key_.size == 0 ? at : nextKeyCandidate(piece, at, key_);
    if (candidate >= piece.size) break;
    size_t start = candidate;
    while (start > 0 && d[start - 1] != '\r' && d[start - 1] != '\n' && isBlank(d[start - 1])) {
      --start;
    }
    size_t end = candidate;
    while (end < piece.size && d[end] != '\r' && d[end] != '\n') ++end;
    at = end + 1;
    // Not the first non-blank byte of its line: the key in a value or in another name.
    if (start > 0 && d[start - 1] != '\r' && d[start - 1] != '\n') continue;
    const Line line = classify(Span{d + start, end - start});
    if (line.kind == Kind::Section) {
      if (inSection_) {
        settled_ = true;  // only the first section of that name counts
      } else {
        inSection_ = equalsIgnoringCase(line.name, section_);
      }
    } else if (line.kind == Kind::Key && inSection_ && equalsIgnoringCase(line.name, key_.data)) {
      found_ = true;
      value_ = stripQuotes(line.value);
      settled_ = true;
    }
  }
  return settled_;
}

bool forEachKey(Span text, const char* section, KeyVisitor visit, void* context) {
  size_t header;
  return walkFirstSection(text, section, &header, [&](size_t, const Line& line) {
    visit(context, line.name, stripQuotes(line.value));
  });
}

uint32_t parseInteger(Span value) {
  const char* p = value.data;
  const char* end = value.data + value.size;
  while (p < end && static_cast<unsigned char>(*p) <= ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  uint32_t base = 10;
  if (end - p >= 2 && p[0] == '0') {
    if (p[1] == 'x') base = 16;
    if (p[1] == 'o') base = 8;
    if (p[1] == 'b') base = 2;
    if (base != 10) p += 2;
  }
  uint32_t result = 0;
  for (; p < end; ++p) {
    uint32_t digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<uint32_t>(*p - '0');
    } else if (lower(*p) >= 'a' && lower(*p) <= 'z') {
      digit = static_cast<uint32_t>(lower(*p) - 'a' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    result = result * base + digit;
  }
  return negative ? 0u - result : result;
}

bool writeWithValue(Span text, const char* section, const char* key, const char* value,
                    Sink& sink) {
  const Place place = locate(text, section, key);
  Lines lines(text);
  Span raw;
  for (size_t n = 0; lines.next(&raw); ++n) {
    if (place.keyFound && n == place.keyLine) {
      if (!writeKeyLine(sink, key, value)) return false;
      continue;
    }
    if (!sink.write(raw.data, raw.size) || !writeString(sink, "\r\n")) return false;
    if (place.sectionFound && !place.keyFound && n == place.lastFilledLine) {
      if (!writeKeyLine(sink, key, value)) return false;
    }
  }
  if (!place.sectionFound) {
    if (!writeString(sink, "[") || !writeString(sink, section) || !writeString(sink, "]\r\n"))
      return false;
    if (!writeKeyLine(sink, key, value)) return false;
  }
  return true;
}

}  // namespace ini
