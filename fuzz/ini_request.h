// What a settings harness's input asks for: a section, a key and a value to write, and the text
// of the file. Shared by the in-memory and the file harness, so that one corpus serves both.
//
// Input: a flags byte, then length-prefixed section, key and value, a selector byte, then the
// text. Flags: bit 0: the module's own section; bit 1: the text's section chosen by the selector
// (bit 0 wins); bit 2: the chosen section's key chosen by the selector; bits 3 and up are the
// harness's own. Names and values are made well-formed the way a caller's are: one line, no '='
// in the key, no blanks around any of them, no key that starts like a section, no value in
// matching quotes.
#ifndef FUZZ_INI_REQUEST_H
#define FUZZ_INI_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ini_model.h"

namespace fuzz {

struct IniRequest {
  uint8_t flags;
  uint8_t selector;
  std::string section;  // as given (used unless a flag picks another)
  std::string key;      // as given (used unless a flag picks another)
  std::string value;
  std::string text;

  // The section and key to work on, after the flags.
  std::string sectionIn(const IniModel& model) const;
  std::string keyIn(const IniModel& model, const std::string& section) const;
};

IniRequest readIniRequest(const uint8_t* data, size_t size);

}  // namespace fuzz

#endif
