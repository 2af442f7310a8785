// The description in its three languages, UTF-8. On Windows the same texts are string resource 1
// of the module (description.rc); the POSIX module picks one by the user's locale.
#ifndef MODULE_DESCRIPTION_TEXTS_H
#define MODULE_DESCRIPTION_TEXTS_H

namespace module_texts {

constexpr const char kEnglish[] = "PELCO-D,Brastok Pelco-D protocol(2400bps)";
constexpr const char kSimplifiedChinese[] =
    "PELCO-D,Brastok Pelco-D\xE5\x8D\x8F\xE8\xAE\xAE(2400bps)";
constexpr const char kTraditionalChinese[] =
    "PELCO-D,Brastok Pelco-D\xE5\x8D\x94\xE8\xAD\xB0(2400bps)";

}  // namespace module_texts

#endif
