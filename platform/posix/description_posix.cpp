// The description in the language of the user's message locale (LC_ALL, then LC_MESSAGES, then
// LANG, as message catalogues choose), converted to that locale's character set. The module never
// calls setlocale: it reads the environment the host was started with.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include "platform/description.h"

namespace platform {
namespace {

const char* messageLocale() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

struct LocaleChoice {
  const char* text;             // UTF-8
  char codeset[64];             // the locale's character set, or empty when it names none
  const char* fallbackCodeset;  // the language's traditional character set when none is named
};

// language[_territory][.codeset][@modifier]
LocaleChoice choose(const DescriptionTexts& texts, const char* locale) {
  LocaleChoice choice{texts.english, {0}, "ASCII"};
  const size_t nameLength = strcspn(locale, ".@");
  if (locale[nameLength] == '.') {
    const char* codeset = locale + nameLength + 1;
    const size_t length = strcspn(codeset, "@");
    if (length < sizeof choice.codeset) {
      memcpy(choice.codeset, codeset, length);
      choice.codeset[length] = '\0';
    }
  }
  struct Territory {
    const char* name;
    const char* text;
    const char* codeset;
  };
  static const Territory kChinese[] = {
      {"zh_CN", texts.simplifiedChinese, "GB2312"},
      {"zh_SG", texts.simplifiedChinese, "GB2312"},
      {"zh_TW", texts.traditionalChinese, "BIG5"},
      {"zh_HK", texts.traditionalChinese, "BIG5-HKSCS"},
      {"zh_MO", texts.traditionalChinese, "BIG5-HKSCS"},
  };
  for (const Territory& t : kChinese) {
    if (nameLength == 5 && strncmp(locale, t.name, 5) == 0) {
      choice.text = t.text;
      choice.fallbackCodeset = t.codeset;
    }
  }
  return choice;
}

// Copies ASCII-only text, cut to fit.
void copyTruncated(const char* text, char* out, int size) {
  size_t length = strlen(text);
  if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
  memcpy(out, text, length);
  out[length] = '\0';
}

// Converts UTF-8 `text` into `codeset`, keeping only whole characters that fit in size - 1 bytes.
bool convert(const char* text, const char* codeset, char* out, int size) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(text);
  size_t inLeft = strlen(text);
  char* dst = out;
  size_t outLeft = static_cast<size_t>(size - 1);
  bool ok = true;
  if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1) && errno != E2BIG)
    ok = false;
  // Ends a stateful encoding's shift sequence, if it fits; iconv leaves the output whole otherwise.
  if (ok && iconv(cd, nullptr, nullptr, &dst, &outLeft) == static_cast<size_t>(-1)) ok = false;
  iconv_close(cd);
  if (!ok) return false;
  *dst = '\0';
  return true;
}

}  // namespace

void loadDescription(const DescriptionTexts& texts, char* text, int size) {
  if (size <= 0) return;
  const LocaleChoice choice = choose(texts, messageLocale());
  if (choice.text != texts.english) {
    const char* codeset = choice.codeset[0] != '\0' ? choice.codeset : choice.fallbackCodeset;
    if (convert(choice.text, codeset, text, size)) return;
  }
  // English is plain ASCII, the same bytes in every character set this module meets.
  copyTruncated(texts.english, text, size);
}

}  // namespace platform
