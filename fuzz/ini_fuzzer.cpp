// The settings file's text rules in memory, on any text at all (binary, NUL bytes, no newline,
// odd line ends), checked against the one-pass model of ini_model.h:
//   - the key walk of a section gives the model's keys, names and values, in order;
//   - a read of a key gives the model's answer, and its integer the model's integer;
//   - the section's key index answers as the model does, for every key of the section;
//   - the one-pass search gives the model's answer, whatever line ends the text is cut at;
//   - a write gives exactly the model's text.
// And the same bytes as a file's, against ini_file_model.h: the encoding, text and odd byte the
// module decodes; the file's bytes again from its text; the bytes of a written file.
// The file path (the read of a file, the replacing write) has a harness of its own,
// ini_file_fuzzer.
//
// Input: see ini_request.h.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ini_file_model.h"
#include "ini_model.h"
#include "ini_request.h"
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
  // Room for the index of a section of any text the fuzzer makes (and of the large inputs).
  static std::vector<platform::IndexSlot> slots(size_t{1} << 16);
  platform::SectionIndex index;
  if (!platform::buildSectionIndex(span(file), section.c_str(), slots.data(), slots.size(),
                                   &index)) {
    return;  // more keys than the slots take: such a section is read without an index
  }
  auto check = [&](std::string_view name) {
    if (memchr(name.data(), '\0', name.size()) != nullptr) return;  // no C string names it
    const std::string key(name);
    ini::Span v{nullptr, 0};
    std::string_view want;
    const bool found = platform::findIndexedValue(index, span(file), key.c_str(), &v);
    CHECK(found == model.find(section, key, &want));
    if (found) CHECK(text(v) == want);
  };
  for (const std::string& key : queries) check(key);
  if (const auto* keys = model.keys(section)) {
    for (const fuzz::IniModel::Key& key : *keys) check(key.name);
  }
}

// The one-pass search, fed the whole text and fed it cut after every line end (a CR LF cut
// between its bytes too), finds what the model finds.
void checkOnePass(const std::string& file, const fuzz::IniModel& model, const std::string& section,
                  const std::vector<std::string>& queries) {
  for (const std::string& key : queries) {
    if (memchr(key.data(), '\0', key.size()) != nullptr) continue;  // no C string names it
    std::string_view want;
    const bool wanted = model.find(section, key, &want);
    for (bool cut : {false, true}) {
      ini::KeySearch search(section.c_str(), key.c_str());
      size_t start = 0;
      for (size_t i = 0; i < file.size(); ++i) {
        if (!cut || (file[i] != '\r' && file[i] != '\n')) continue;
        if (search.feed(ini::Span{file.data() + start, i + 1 - start})) break;
        start = i + 1;
      }
      if (start < file.size()) search.feed(ini::Span{file.data() + start, file.size() - start});
      CHECK(search.found() == wanted);
      if (wanted) CHECK(text(search.value()) == want);
    }
  }
}

int encodingOf(const fuzz::FileModel& file) { return static_cast<int>(file.encoding); }
int encodingOf(const ini::FileText& file) {
  switch (file.encoding()) {
    case ini::Encoding::Bytes:
      return static_cast<int>(fuzz::FileModel::Encoding::Bytes);
    case ini::Encoding::Utf8Marked:
      return static_cast<int>(fuzz::FileModel::Encoding::Utf8Marked);
    case ini::Encoding::Utf16Le:
      return static_cast<int>(fuzz::FileModel::Encoding::Utf16Le);
    case ini::Encoding::Utf16Be:
      return static_cast<int>(fuzz::FileModel::Encoding::Utf16Be);
  }
  return -1;
}

// The input's bytes as a file: the module's decoding gives the model's encoding, text and odd
// byte; the text written back in that encoding gives the bytes again; and a text edited by a
// write (any bytes in the key and value, so any UTF-8 or none) comes out as the model encodes it.
void checkEncoding(const std::string& bytes, const std::string& section, const std::string& key,
                   const std::string& value) {
  ini::FileText file;
  CHECK(file.decode(span(bytes)));
  const fuzz::FileModel want = fuzz::decodeFile(bytes);
  CHECK(encodingOf(file) == encodingOf(want));
  CHECK(text(file.text()) == want.text);
  CHECK(file.hasOddByte() == want.hasOddByte &&
        (!want.hasOddByte || file.oddByte() == want.oddByte));

  StringSink back;
  ini::EncodingSink encoded(file, back);
  CHECK(encoded.write(file.text().data, file.text().size) && encoded.finish());
  CHECK(back.out == bytes);

  if (want.encoding == fuzz::FileModel::Encoding::Bytes) return;  // the write above, as it is
  StringSink edited;
  ini::EncodingSink editedEncoded(file, edited);
  CHECK(ini::writeWithValue(file.text(), section.c_str(), key.c_str(), value.c_str(),
                            editedEncoded) &&
        editedEncoded.finish());
  CHECK(edited.out ==
        fuzz::encodeFile(want, fuzz::IniModel(want.text).written(section, key, value)));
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
  checkOnePass(before, model, section, queries);

  // The write.
  StringSink sink;
  CHECK(ini::writeWithValue(span(before), section.c_str(), key.c_str(), value.c_str(), sink));
  CHECK(sink.out == model.written(section, key, value));

  checkEncoding(before, section, key, value);
  return 0;
}
