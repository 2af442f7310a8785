// A settings file's bytes as its text, the way the Windows private-profile calls tell the
// encodings apart by the first bytes, worked out apart from the module's own decoding:
//   - FF FE: UTF-16 little-endian, FE FF: UTF-16 big-endian; the text is the UTF-8 of the code
//     units after the mark, a surrogate pair as one four-byte character, a lone surrogate as the
//     three bytes of its own value; an odd last byte is no unit and is kept aside;
//   - EF BB BF: UTF-8 with a mark; the text is what follows it;
//   - anything else: the bytes are the text.
// A file is written back in its own encoding: the mark, the text (for UTF-16, turned back into
// units: a sequence that is no UTF-8, a cut one, or one above U+10FFFF gives U+FFFD), the odd
// byte.
#ifndef FUZZ_INI_FILE_MODEL_H
#define FUZZ_INI_FILE_MODEL_H

#include <string>
#include <string_view>

namespace fuzz {

struct FileModel {
  enum class Encoding { Bytes, Utf8Marked, Utf16Le, Utf16Be };
  Encoding encoding = Encoding::Bytes;
  std::string text;
  bool hasOddByte = false;
  char oddByte = 0;
};

FileModel decodeFile(std::string_view bytes);

// The bytes of a file in the encoding of `like` that holds `text`.
std::string encodeFile(const FileModel& like, std::string_view text);

}  // namespace fuzz

#endif
