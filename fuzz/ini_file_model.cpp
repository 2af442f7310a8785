/*
 * Turns a file's raw bytes into UTF-8 text plus a note of their encoding, and turns edited text
 * back into bytes of that encoding. decodeFile picks the encoding from the leading mark and, for
 * UTF-16, joins units into code points for appendUtf8. encodeFile takes the decoded model for its
 * encoding and odd byte but the text from its second argument, parses that text as UTF-8 and emits
 * units through appendPoint and appendUnit.
 */
#include "ini_file_model.h"

namespace fuzz {
namespace {

// Surrogate values get no special case and take the three-byte branch, so 0xD800 becomes ED A0 80.
// encodeFile reads that back as the same unit, which lets a lone surrogate survive the round trip.
void appendUtf8(std::string& out, unsigned point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

void appendUnit(std::string& out, unsigned unit, bool bigEndian) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out += bigEndian ? high : low;
  out += bigEndian ? low : high;
}

void appendPoint(std::string& out, unsigned point, bool bigEndian) {
  // A four-byte sequence can carry a value up to 0x1FFFFF, more than a surrogate pair can hold.
  if (point > 0x10FFFF) point = 0xFFFD;
  // 0x1F600 leaves 0xF600 after the subtraction: the top ten bits, 0x3D, give D83D and the low
  // ten, 0x200, give DE00.
  if (point >= 0x10000) {
    appendUnit(out, 0xD800 + ((point - 0x10000) >> 10), bigEndian);
    appendUnit(out, 0xDC00 + ((point - 0x10000) & 0x3FF), bigEndian);
  } else {
    appendUnit(out, point, bigEndian);
  }
}

}  // namespace

FileModel decodeFile(std::string_view bytes) {
  FileModel file;
  // substr clamps to the input's length, so an input shorter than the mark compares unequal
  // instead of being read past its end.
  auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (startsWith("\xEF\xBB\xBF")) {
    file.encoding = FileModel::Encoding::Utf8Marked;
    file.text = std::string(bytes.substr(3));
    return file;
  }
  if (!startsWith("\xFF\xFE") && !startsWith("\xFE\xFF")) {
    file.text = std::string(bytes);
    return file;
  }
  const bool bigEndian = bytes[0] == '\xFE';
  file.encoding = bigEndian ? FileModel::Encoding::Utf16Be : FileModel::Encoding::Utf16Le;
  const std::string_view units = bytes.substr(2);
  // The count below rounds down, so the loop never reaches this byte; encodeFile puts it back at
  // the very end.
  if (units.size() % 2 != 0) {
    file.hasOddByte = true;
    file.oddByte = units.back();
  }
  const size_t count = units.size() / 2;
  auto unitAt = [&](size_t i) {
    const unsigned a = static_cast<unsigned char>(units[2 * i]);
    const unsigned b = static_cast<unsigned char>(units[2 * i + 1]);
    return bigEndian ? a << 8 | b : b << 8 | a;
  };
  for (size_t i = 0; i < count; ++i) {
    const unsigned unit = unitAt(i);
    // The bound on i + 1 keeps a high surrogate in the last unit from reading beyond the text; it
    // then falls through and is stored alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
      const unsigned next = unitAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        appendUtf8(file.text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUtf8(file.text, unit);
  }
  return file;
}

std::string encodeFile(const FileModel& like, std::string_view text) {
  std::string out;
  switch (like.encoding) {
    case FileModel::Encoding::Bytes:
      return std::string(text);
    case FileModel::Encoding::Utf8Marked:
      return "\xEF\xBB\xBF" + std::string(text);
    case FileModel::Encoding::Utf16Le:
      out = "\xFF\xFE";
      break;
    case FileModel::Encoding::Utf16Be:
      out = "\xFE\xFF";
      break;
  }
  const bool bigEndian = like.encoding == FileModel::Encoding::Utf16Be;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC0 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF8 ? 4
                                                        : 0;
    if (length == 0) {  // a continuation byte with no lead, or a lead of no sequence
      appendPoint(out, 0xFFFD, bigEndian);
      ++i;
      continue;
    }
    // The shift leaves just the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    unsigned point = length == 1 ? lead : lead & (0x7F >> length);
    size_t k = 1;
    for (; k < length && i + k < text.size(); ++k) {
      const unsigned byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) break;
      point = point << 6 | (byte & 0x3F);
    }
    if (k < length) {  // cut short by a byte that continues nothing, or by the end
      appendPoint(out, 0xFFFD, bigEndian);
      // Skips the lead and the continuation bytes already matched, but not the byte that broke the
      // sequence: E2 82 41 gives one U+FFFD, then 41 is read afresh as 'A'.
      i += k;
      continue;
    }
    appendPoint(out, point, bigEndian);
    i += length;
  }
  if (like.hasOddByte) out += like.oddByte;
  return out;
}

}  // namespace fuzz
