// The settings file's text rules in memory, on any text at all (binary, NUL bytes, no newline,
// odd line ends, byte-order marks), checked against the one-pass model of ini_model.h:
//   - the key walk of a section gives the model's keys, names and values, in order;
//   - a read of a key gives the model's answer, and its integer the model's integer;
//   - the section's key index answers as the model does, for every key of the section;
//   - a write gives exactly the model's text.
// The file path (the cached read, the replacing write) has a harness of its own,
// ini_file_fuzzer.
//
// Input: a flags byte, then length-prefixed section, key and value, a selector byte, then the
// text. Flags: bit 0: the module's own section; bit 1: the text's section chosen by the selector
// (bit 0 wins); bit 2: the chosen section's key chosen by the selector. Names and values are made
// well-formed the way a caller's are: one line, no '=' in the key, no blanks around any of them,
// no key that starts like a section, no value in matching quotes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ini_model.h"
#include "ini_request.h"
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

ini::Span span(const std::string& s) { return ini::Span{s.data(), s.size()}; }
std::string_view text(ini::Span s) { return std::string_view(s.data, s.size); }

// A read of the module's reader against the model's, integer included.
void checkRead(const std::string& file, const fuzz::IniModel& model, const std::string& section,
               const std::string& key) {
  ini::Span v{nullptr, 0};
  std::string_view want;
  const bool found = ini::findValue(span(file), section.c_str(), key.c_str(), &v);
  CHECK(found == model.find(section, key, &want));
  if (!found) return;
  CHECK(text(v) == want);
  CHECK(ini::parseInteger(v) == fuzz::profileInteger(want));
}

struct Visited {
  const std::vector<fuzz::IniModel::Key>* want;
  size_t count;
};

void checkVisit(void* context, ini::Span name, ini::Span value) {
  auto* v = static_cast<Visited*>(context);
  CHECK(v->count < v->want->size());
  const fuzz::IniModel::Key& key = (*v->want)[v->count++];
  CHECK(text(name) == key.name);
  CHECK(text(value) == key.value);
}

void checkKeyWalk(const std::string& file, const fuzz::IniModel& model,
                  const std::string& section) {
  const std::vector<fuzz::IniModel::Key>* keys = model.keys(section);
  static const std::vector<fuzz::IniModel::Key> kNone;
  Visited visited{keys != nullptr ? keys : &kNone, 0};
  CHECK(ini::forEachKey(span(file), section.c_str(), checkVisit, &visited) == (keys != nullptr));
  CHECK(visited.count == visited.want->size());
}

void checkIndex(const std::string& file, const fuzz::IniModel& model, const std::string& section,
                const std::vector<std::string>& queries) {
  platform::SectionIndex* index = platform::buildSectionIndex(span(file), section.c_str());
  CHECK(index != nullptr);
  auto check = [&](std::string_view name) {
    if (memchr(name.data(), '\0', name.size()) != nullptr) return;  // no C string names it
    const std::string key(name);
    ini::Span v{nullptr, 0};
    std::string_view want;
    const bool found = platform::findIndexedValue(index, key.c_str(), &v);
    CHECK(found == model.find(section, key, &want));
    if (found) CHECK(text(v) == want);
  };
  for (const std::string& key : queries) check(key);
  if (const auto* keys = model.keys(section)) {
    for (const fuzz::IniModel::Key& key : *keys) check(key.name);
  }
  platform::freeSectionIndex(index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::IniRequest request = fuzz::readIniRequest(data, size);
  const std::string& before = request.text;
  const fuzz::IniModel model(before);
  const std::string section = request.sectionIn(model);
  const std::string key = request.keyIn(model, section);
  const std::string& value = request.value;

  // Reads: the key walk of the section; the requested key and another by the linear reader
  // (each read is a pass over the whole text); those and every key of the section through the
  // index.
  checkKeyWalk(before, model, section);
  const std::vector<std::string> queries = {key, "7"};
  for (const std::string& k : queries) checkRead(before, model, section, k);
  checkIndex(before, model, section, queries);

  // The write.
  StringSink sink;
  CHECK(ini::writeWithValue(span(before), section.c_str(), key.c_str(), value.c_str(), sink));
  CHECK(sink.out == model.written(section, key, value));
  return 0;
}
