// The settings file's text (what follows its byte-order mark, ini_file_model.h) as the Windows
// private-profile calls read and write it, worked out in one pass over the text and written apart
// from the module's reader, so that each checks the other. The rules:
//   - lines end in CR, LF or CRLF; a last line without an end counts, an empty rest does not;
//   - blanks (trimmed around lines, names and values) are space, tab, VT, FF, CR, LF and the DOS
//     end-of-file mark 0x1A;
//   - a line whose trimmed text starts with '[' and has a ']' after it names a section: the text
//     between the '[' and the last ']', trimmed; any other non-blank line is a key: the text
//     before its first '=', trimmed, with the trimmed rest as its value (empty without '=');
//   - a NUL ends a trimmed name or value (Windows keeps each as a C string);
//   - names match ignoring the case of ASCII letters; only the first section of a name counts,
//     and in it the first key of a name; a value in one pair of matching quotes (' or ") loses
//     them;
//   - a write replaces the key's line, or puts the new key line after the section's last
//     non-blank line, or a new section with the key at the end; every line then ends in CRLF,
//     every other line is kept byte for byte.
#ifndef FUZZ_INI_MODEL_H
#define FUZZ_INI_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fuzz {

// Hashing and equality of names ignoring the case of ASCII letters.
struct NameHash {
  size_t operator()(std::string_view name) const;
};
struct NameEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};

class IniModel {
 public:
  // The text must outlive the model: names and values are views into it.
  explicit IniModel(const std::string& text);

  struct Key {
    std::string_view name;
    std::string_view value;  // as a read gives it: trimmed, quotes removed
  };

  // The names of the text's sections as they are written, first of each name only, in order.
  const std::vector<std::string_view>& sectionNames() const { return sectionNames_; }

  // The key lines of the first section named `section`, in file order; null when it is absent.
  const std::vector<Key>* keys(std::string_view section) const;

  // The value of `key` in the first section named `section`; false when either is absent.
  bool find(std::string_view section, std::string_view key, std::string_view* value) const;

  // The text with `key`=`value` written into `section`.
  std::string written(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  struct Section {
    size_t lastFilledLine;  // its last non-blank line, the header at least
    std::vector<Key> keys;
    std::vector<size_t> keyLines;
    // The first key of each name, made when the section is first searched.
    mutable std::unordered_map<std::string_view, size_t, NameHash, NameEqual> firstKey;
    mutable bool indexed = false;
  };
  struct Line {
    size_t begin;
    size_t size;
  };

  const Section* section(std::string_view name) const;
  // Index in keys of the first key named `key`, or keys.size().
  size_t firstKeyOf(const Section& s, std::string_view key) const;

  const std::string& text_;
  std::vector<Line> lines_;
  std::vector<std::string_view> sectionNames_;
  std::unordered_map<std::string_view, Section, NameHash, NameEqual> sections_;
};

// The integer GetPrivateProfileIntA makes of a value: characters up to a space skipped, one
// optional sign, a lowercase 0x, 0o or 0b prefix or else decimal, then digits (letters count from
// 10, either case) up to the first that does not belong to the base, wrapping modulo 2^32.
uint32_t profileInteger(std::string_view value);

}  // namespace fuzz

#endif
