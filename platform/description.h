// The module's one-line description in the user's language and character set.
#ifndef PLATFORM_DESCRIPTION_H
#define PLATFORM_DESCRIPTION_H

namespace platform {

// The description in each language the module speaks, UTF-8.
struct DescriptionTexts {
  const char* english;
  const char* simplifiedChinese;
  const char* traditionalChinese;
};

// Writes the description into `text`, at most `size` - 1 bytes and a terminating NUL, never
// cutting a multi-byte character in two. `size` must be at least 1. POSIX picks one of `texts` by
// the user's locale; Windows loads the module's string resource 1, which the build makes from the
// same texts, in the language the system picks.
void loadDescription(const DescriptionTexts& texts, char* text, int size);

}  // namespace platform

#endif
