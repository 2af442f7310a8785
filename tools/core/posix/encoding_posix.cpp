// The OS layer on POSIX: the user's encoding.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

namespace {

// The character set of the user's locale: the installed locale's own word for it, else the
// one its name gives ("zh_CN.GB18030"), else UTF-8 (which covers plain ASCII).
std::string userCodeset() {
  const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user != static_cast<locale_t>(nullptr)) {
    std::string codeset = nl_langinfo_l(CODESET, user);
    freelocale(user);
    // The C locale's ASCII: bytes above it are taken as UTF-8, which a terminal most likely is.
    if (codeset != "ANSI_X3.4-1968") return codeset;
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    const char* dot = strchr(value, '.');
    if (dot == nullptr) break;
    return std::string(dot + 1, strcspn(dot + 1, "@"));
  }
  return "UTF-8";
}

}  // namespace

CharacterReader::CharacterReader() = default;

CharacterReader::~CharacterReader() {
  if (state_ != nullptr) iconv_close(static_cast<iconv_t>(state_));
}

std::pair<std::size_t, long> CharacterReader::next(std::string_view text) {
  // Every encoding a locale uses starts its characters below 0x80 as ASCII does.
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {1, first};
  if (state_ == nullptr) {
    static const std::string codeset = userCodeset();
    iconv_t convert = iconv_open("UTF-32LE", codeset.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) convert = iconv_open("UTF-32LE", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return {1, -1};
    state_ = convert;
  }
  const iconv_t convert = static_cast<iconv_t>(state_);
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = length;
    uint32_t code = 0;
    char* out = reinterpret_cast<char*>(&code);
    std::size_t outLeft = sizeof code;
    if (iconv(convert, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
        inLeft == 0 && outLeft == 0)
      return {length, static_cast<long>(code)};
  }
  return {1, -1};
}

}  // namespace os
}  // namespace ptztools
