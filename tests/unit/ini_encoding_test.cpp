// The settings file's encodings: a UTF-16 file is read through a UTF-8 copy of its text and
// written back unit for unit, whatever units it holds; marked and unmarked byte files pass as
// they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_test.h"
#include "platform/posix/ini_encoding.h"

namespace {

using testing_support::hex;

// Checks that a settings file survives being decoded to text and encoded again. FileText turns the
// file's bytes into the text the rules read, and EncodingSink takes such text and passes it on in
// that file's encoding to this sink, which collects it in memory. The order is fixed: decode,
// write the text in one or more pieces, then finish, and only then compare. Comparisons go through
// hex so that NULs and unprintable bytes show in a failure.
class StringSink : public ini::Sink {
 public:
  bool write(const char* data, size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// The file's bytes: the mark and `units` in the byte order, then `odd` when it is not empty.
std::string utf16File(const std::vector<unsigned>& units, bool bigEndian, const std::string& odd) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (unsigned unit : units) {
    // Unit 0x4E2D splits into 4E and 2D, stored as 4E 2D in big-endian order and 2D 4E in
    // little-endian.
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes + odd;
}

// Decodes `bytes` and writes the text back, whole or a byte at a time.
std::string roundTrip(const std::string& bytes, bool byteByByte, std::string* text = nullptr) {
  ini::FileText file;
  EXPECT_TRUE(file.decode(ini::Span{bytes.data(), bytes.size()}));
  // Copied by size, not as a C string, because the text may contain a NUL.
  if (text != nullptr) *text = std::string(file.text().data, file.text().size);
  StringSink out;
  ini::EncodingSink sink(file, out);
  const ini::Span t = file.text();
  if (byteByByte) {
    // Single bytes cut multi-byte characters across calls, so the sink has to carry an unfinished
    // sequence from one write to the next.
    for (size_t i = 0; i < t.size; ++i) EXPECT_TRUE(sink.write(t.data + i, 1));
  } else {
    EXPECT_TRUE(sink.write(t.data, t.size));
  }
  // Only here is it known that no more text follows, so the output must not be compared earlier.
  EXPECT_TRUE(sink.finish());
  return out.text;
}

TEST(IniEncoding, Utf16FilesComeBackUnitForUnit) {
  struct Case {
    const char* what;
    std::vector<unsigned> units;
    std::string utf8;  // the text the rules read
  };
  // A proper pair becomes one four-byte character: D83D DE00 is U+1F600. A surrogate without its
  // partner gets a three-byte form that strict UTF-8 forbids; replacing it instead would lose the
  // unit on the way back. The last text is given its length, 5, because it begins with a NUL.
  const Case cases[] = {
      {"nothing after the mark", {}, ""},
      {"ASCII lines", {'[', 'a', ']', '\r', '\n', '7', '=', '5'}, "[a]\r\n7=5"},
      {"two- and three-byte characters",
       {0xE9, 0x4E2D, 0xFFFF},
       "\xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBF"},
      {"a surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"a high surrogate at the end", {'x', 0xD800}, "x\xED\xA0\x80"},
      {"a high surrogate before a plain unit",
       {0xD800, 'A'},
       "\xED\xA0\x80"
       "A"},
      {"a low surrogate alone", {0xDC00, '='}, "\xED\xB0\x80="},
      {"a pair the wrong way round", {0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
      {"two high surrogates, the second paired",
       {0xD800, 0xD801, 0xDC00},
       "\xED\xA0\x80\xF0\x90\x90\x80"},
      {"a NUL unit and a second mark", {0, 0xFEFF, 'k'}, std::string("\0\xEF\xBB\xBFk", 5)},
  };
  for (const Case& c : cases) {
    for (bool bigEndian : {false, true}) {
      // The odd byte is half a unit. It must be missing from the text yet come back at the end of
      // the file.
      for (const char* odd : {"", "\x41"}) {
        SCOPED_TRACE(std::string(c.what) + (bigEndian ? ", BE" : ", LE") + (*odd ? ", odd" : ""));
        const std::string bytes = utf16File(c.units, bigEndian, odd);
        std::string text;
        EXPECT_EQ(hex(roundTrip(bytes, false, &text)), hex(bytes));
        EXPECT_EQ(hex(roundTrip(bytes, true)), hex(bytes));
        EXPECT_EQ(hex(text), hex(c.utf8));
      }
    }
  }
}

TEST(IniEncoding, ByteFilesPassAsTheyAre) {
  struct Case {
    const char* bytes;
    ini::Encoding encoding;
    const char* text;
  };
  // Only the complete three-byte mark counts: it is left out of the text and written back. EF BB
  // alone, or a single FF, is ordinary content.
  const Case cases[] = {
      {"", ini::Encoding::Bytes, ""},
      {"[a]\r\n\x80\xFF", ini::Encoding::Bytes, "[a]\r\n\x80\xFF"},
      {"\xEF\xBB\xBF", ini::Encoding::Utf8Marked, ""},
      {"\xEF\xBB\xBF[a]\r\n", ini::Encoding::Utf8Marked, "[a]\r\n"},
      {"\xEF\xBB", ini::Encoding::Bytes, "\xEF\xBB"},
      {"\xFF", ini::Encoding::Bytes, "\xFF"},
      {"\xFE\xFF", ini::Encoding::Utf16Be, ""},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.bytes;
    SCOPED_TRACE(hex(bytes));
    ini::FileText file;
    ASSERT_TRUE(file.decode(ini::Span{bytes.data(), bytes.size()}));
    EXPECT_EQ(file.encoding(), c.encoding);
    EXPECT_EQ(hex(std::string(file.text().data, file.text().size)), hex(std::string(c.text)));
    EXPECT_EQ(hex(roundTrip(bytes, false)), hex(bytes));
  }
}

TEST(IniEncoding, TextThatIsNotUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<unsigned> units;
  };
  // An incomplete sequence becomes one replacement character, however many of its bytes are there:
  // E4 B8 gives a single FFFD. The A after C3 is kept, as it is no part of the sequence. Literals
  // are split after a hex escape because a following b or A would be read as another digit.
  const Case cases[] = {
      {"a byte that starts nothing",
       "a\xFF"
       "b",
       {'a', 0xFFFD, 'b'}},
      {"a sequence cut short",
       "\xC3"
       "A",
       {0xFFFD, 'A'}},
      {"a sequence cut by the end", "A\xE4\xB8", {'A', 0xFFFD}},
      {"beyond the last code point", "\xF7\xBF\xBF\xBF", {0xFFFD}},
  };
  // A file holding just the little-endian mark sets the encoding with an empty text, so broken
  // text can be written that no decoding would have produced.
  const std::string mark = "\xFF\xFE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ini::FileText file;
    ASSERT_TRUE(file.decode(ini::Span{mark.data(), mark.size()}));
    StringSink out;
    ini::EncodingSink sink(file, out);
    EXPECT_TRUE(sink.write(c.text.data(), c.text.size()));
    EXPECT_TRUE(sink.finish());
    EXPECT_EQ(hex(out.text), hex(utf16File(c.units, false, "")));
  }
}

}  // namespace
