// The settings file's text rules on any file at all (binary, NUL bytes, no newline, huge lines,
// thousands of sections): a read of one key, then a write of one key, then checks that
//   - the write keeps every other key's value as the reader saw it before (sampled keys of
//     sampled sections, up to a budget per input);
//   - reading the written key back gives what was written, and writing it again changes nothing;
//   - the parsed-file index answers exactly as the reader does, for the file before and after;
//   - the file's text, taken from its encoding (a UTF-16 file's through UTF-8) and written back
//     in that encoding, gives the file's bytes again;
//   - the cached read of the file from disk answers as the reader does, also after the file has
//     been replaced by the written text.
//
// Input: one flags byte (bit 0: use the module's own section name, else one from the input),
// then length-prefixed section (when from the input), key and value, then the file's bytes.
// Names and values are made well-formed the way a caller's are: one line, no '=' in the key, no
// blanks around any of them, no key that starts like a section, no value in matching quotes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/posix/ini_encoding.h"
#include "platform/posix/ini_text.h"
#include "platform/posix/profile_cache.h"

namespace {

#define CHECK(cond) FUZZ_CHECK("ini_fuzzer", cond)

class StringSink : public ini::Sink {
 public:
  bool write(const char* data, size_t size) override {
    out.append(data, size);
    return true;
  }
  std::string out;
};

bool isBlank(char c) { return strchr(" \t\v\f\r\n\x1a", c) != nullptr && c != '\0'; }

std::string take(const uint8_t*& p, const uint8_t* end) {
  size_t n = p < end ? *p++ : 0;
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
  while (!s.empty() && isBlank(s.front())) s.erase(s.begin());
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  return s;
}

std::string asKey(std::string s) {
  s = oneLine(s);
  for (char& c : s) {
    if (c == '=') c = '_';
  }
  s = trimmed(s);
  if (s.empty()) s = "7";
  if (s[0] == '[') s[0] = '_';
  return s;
}

std::string asValue(std::string s) {
  s = trimmed(oneLine(s));
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) s.back() = '_';
  return s;
}

std::string spanText(ini::Span s) { return std::string(s.data, s.size); }

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Section names that stand in the text, as candidates (a header line's text between its '[' and
// its last ']'); which ones the reader takes is the reader's business, the checks ask it.
std::vector<std::string> candidateSections(const std::string& text, size_t budget) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size() && names.size() < budget) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(text.substr(start, end - start));
    const size_t close = line.rfind(']');
    if (!line.empty() && line[0] == '[' && close != std::string::npos && close > 0) {
      const std::string name = line.substr(1, close - 1);
      if (name.find('\0') == std::string::npos) names.push_back(name);
    }
    start = end + 1;
  }
  return names;
}

void collectKey(void* context, ini::Span name, ini::Span) {
  auto* keys = static_cast<std::vector<ini::Span>*>(context);
  if (memchr(name.data, '\0', name.size) == nullptr) keys->push_back(name);
}

// Up to `budget` of the section's keys: the first half and the last half, since a new key goes
// after the section's last line.
std::vector<std::string> sampleKeys(const std::string& text, const std::string& section,
                                    size_t budget) {
  std::vector<ini::Span> all;
  ini::forEachKey(ini::Span{text.data(), text.size()}, section.c_str(), collectKey, &all);
  std::vector<std::string> keys;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i < budget / 2 || i + budget / 2 >= all.size()) keys.push_back(spanText(all[i]));
  }
  return keys;
}

// The reader's answer for (section, key) in `text`: found, and the value.
struct Answer {
  bool found;
  std::string value;
  bool operator==(const Answer& o) const { return found == o.found && value == o.value; }
};

Answer readerAnswer(const std::string& text, const std::string& section, const std::string& key) {
  ini::Span v{nullptr, 0};
  const bool found =
      ini::findValue(ini::Span{text.data(), text.size()}, section.c_str(), key.c_str(), &v);
  if (found) (void)ini::parseInteger(v);
  return Answer{found, found ? spanText(v) : std::string()};
}

void checkIndex(const std::string& text, const std::string& section,
                const std::vector<std::string>& keys) {
  const ini::Span span{text.data(), text.size()};
  std::vector<platform::IndexSlot> slots(size_t{1} << 12);
  platform::SectionIndex index;
  // A section with more keys than the slots take is read without an index.
  if (!platform::buildSectionIndex(span, section.c_str(), slots.data(), slots.size(), &index)) {
    return;
  }
  for (const std::string& key : keys) {
    ini::Span v{nullptr, 0};
    const bool found = platform::findIndexedValue(index, span, key.c_str(), &v);
    CHECK((Answer{found, found ? spanText(v) : std::string()} == readerAnswer(text, section, key)));
  }
}

// What GetPrivateProfileIntA gives for (section, key) of a file holding `bytes`, with the default
// 20046.
uint32_t expectedInt(const std::string& bytes, const std::string& section, const std::string& key) {
  ini::FileText file;
  CHECK(file.decode(ini::Span{bytes.data(), bytes.size()}));
  ini::Span v{nullptr, 0};
  if (!ini::findValue(file.text(), section.c_str(), key.c_str(), &v) || v.size == 0) {
    return 20046;
  }
  return ini::parseInteger(v);
}

void writeFileAs(const std::string& bytes, const char* path) {
  FILE* f = fopen(".next", "wb");
  CHECK(f != nullptr);
  CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  CHECK(fclose(f) == 0);
  CHECK(rename(".next", path) == 0);  // a new file each time, as the module's writers do
}

uint32_t cachedRead(const std::string& section, const std::string& key) {
  return platform::cachedProfileReadInt("PTZ.ini", section.c_str(), key.c_str(), 20046);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/pelcod-ini-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
    fuzzCheckFailed("ini_fuzzer", "no scratch directory");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  const uint8_t flags = p < end ? *p++ : 0;
  // The reader trims a section's name inside its brackets, so a name is one line without blanks
  // around it (as the module's own section is).
  const std::string section =
      (flags & 1) ? std::string("PelcoD_Brastok") : trimmed(oneLine(take(p, end)));
  const std::string key = asKey(take(p, end));
  const std::string value = asValue(take(p, end));
  const std::string before(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));

  // Any file's bytes come back whole through its text, decoded and written in its own encoding.
  {
    ini::FileText file;
    CHECK(file.decode(ini::Span{before.data(), before.size()}));
    StringSink back;
    ini::EncodingSink encoded(file, back);
    CHECK(encoded.write(file.text().data, file.text().size) && encoded.finish());
    CHECK(back.out == before);
  }

  // The read, then the write.
  (void)readerAnswer(before, section, key);
  StringSink sink;
  CHECK(ini::writeWithValue(ini::Span{before.data(), before.size()}, section.c_str(), key.c_str(),
                            value.c_str(), sink));
  const std::string& after = sink.out;

  CHECK((readerAnswer(after, section, key) == Answer{true, value}));
  StringSink again;
  CHECK(ini::writeWithValue(ini::Span{after.data(), after.size()}, section.c_str(), key.c_str(),
                            value.c_str(), again));
  CHECK(again.out == after);

  // Every other key keeps its value. Each key checked costs a few passes over the whole text, so
  // the budget shrinks as the text grows (a huge file must not take seconds per input).
  const size_t pairs = std::max<size_t>(8, 4000000 / (8 * (before.size() + 64)));
  std::vector<std::string> sections = candidateSections(before, std::min<size_t>(16, pairs / 2));
  sections.push_back(section);
  for (const std::string& s : sections) {
    std::vector<std::string> keys =
        sampleKeys(before, s, std::max<size_t>(2, pairs / sections.size()));
    keys.push_back(key);
    keys.push_back("7");
    for (const std::string& k : keys) {
      if (sameName(s, section) && sameName(k, key)) continue;
      CHECK(readerAnswer(after, s, k) == readerAnswer(before, s, k));
    }
    checkIndex(before, s, keys);
    checkIndex(after, s, keys);
  }

  // The cached read from a file: before, once more (from the kept copy), then after a writer's
  // replacement.
  writeFileAs(before, "PTZ.ini");
  CHECK(cachedRead(section, key) == expectedInt(before, section, key));
  CHECK(cachedRead(section, "7") == expectedInt(before, section, "7"));
  writeFileAs(after, "PTZ.ini");
  CHECK(cachedRead(section, key) == expectedInt(after, section, key));
  CHECK(cachedRead(section, "7") == expectedInt(after, section, "7"));
  return 0;
}
