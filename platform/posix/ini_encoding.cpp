/*
 * Turns marked UTF-16 file content into UTF-8 text for in-memory work and turns text back into the
 * file's encoding on the way out. FileText::decode picks the encoding from the byte order mark,
 * drops the mark and remembers a trailing odd byte. EncodingSink takes both facts from a decoded
 * FileText, then writes the mark, the re-encoded text and the odd byte to another sink. Its calls
 * go in order: any number of write, then finish, which drains what is still held back. Content
 * without a UTF-16 mark passes through byte for byte.
 */
#include "platform/posix/ini_encoding.h"

#include <stdlib.h>

namespace ini {
namespace {

// The cast matters where plain char is signed: 0xEF would otherwise turn into a huge unsigned
// value and match no mark.
unsigned byteAt(Span s, size_t i) { return static_cast<unsigned char>(s.data[i]); }

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the code point (below 0x110000) as UTF-8; a lone surrogate takes three bytes like any
// other unit of the basic plane. Returns the bytes written.
size_t putUtf8(unsigned point, char* out) {
  if (point < 0x80) {
    out[0] = static_cast<char>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<char>(0xC0 | point >> 6);
    out[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  // For example 0x534F becomes E5 8D 8F.
  if (point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | point >> 12);
    out[1] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | point >> 18);
  out[1] = static_cast<char>(0x80 | (point >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
size_t sequenceLength(unsigned lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

constexpr unsigned kReplacement = 0xFFFD;

}  // namespace

// Looks at the mark only, so UTF-16 content without one counts as Bytes, with a mark size of 0.
Encoding detectEncoding(Span bytes, size_t* markSize) {
  *markSize = 0;
  if (bytes.size >= 3 && byteAt(bytes, 0) == 0xEF && byteAt(bytes, 1) == 0xBB &&
      byteAt(bytes, 2) == 0xBF) {
    *markSize = 3;
    return Encoding::Utf8Marked;
  }
  if (bytes.size >= 2 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xFE) {
    *markSize = 2;
    return Encoding::Utf16Le;
  }
  if (bytes.size >= 2 && byteAt(bytes, 0) == 0xFE && byteAt(bytes, 1) == 0xFF) {
    *markSize = 2;
    return Encoding::Utf16Be;
  }
  return Encoding::Bytes;
}

FileText::~FileText() { free(copy_); }

// For Bytes and Utf8Marked the text is a view into `bytes`, and for UTF-16 it may lie in
// `storage`, so those buffers must outlive its use. A repeated call frees the earlier copy. False
// means only that memory ran out.
bool FileText::decode(Span bytes, char* storage, size_t capacity) {
  size_t mark;
  encoding_ = detectEncoding(bytes, &mark);
  free(copy_);
  copy_ = nullptr;
  hasOddByte_ = false;
  if (encoding_ == Encoding::Bytes || encoding_ == Encoding::Utf8Marked) {
    text_ = Span{bytes.data + mark, bytes.size - mark};
    return true;
  }
  const size_t units = (bytes.size - mark) / 2;
  hasOddByte_ = (bytes.size - mark) % 2 != 0;
  if (hasOddByte_) oddByte_ = bytes.data[bytes.size - 1];
  // At most three bytes a unit: a pair of surrogates (two units) takes four.
  char* out = storage;
  if (storage == nullptr || units * 3 > capacity) {
    // The extra byte keeps the request above zero when there are no units, as malloc(0) may return
    // null and look like a failure.
    out = copy_ = static_cast<char*>(malloc(units * 3 + 1));
    if (copy_ == nullptr) return false;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data + mark);
  const unsigned char* const end = p + 2 * units;
  // Index of the high byte within a unit: 41 00 in little-endian order reads as 0x0041.
  const int high = encoding_ == Encoding::Utf16Be ? 0 : 1;
  size_t size = 0;
  while (p < end) {
    unsigned point = static_cast<unsigned>(p[high]) << 8 | p[1 - high];
    p += 2;
    if (point < 0x80) {
      out[size++] = static_cast<char>(point);
      continue;
    }
    if (isHighSurrogate(point) && p < end) {
      const unsigned next = static_cast<unsigned>(p[high]) << 8 | p[1 - high];
      if (isLowSurrogate(next)) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate skips this and
        // keeps its own value, which the sink turns back into the same unit.
        point = 0x10000 + ((point - 0xD800) << 10) + (next - 0xDC00);
        p += 2;
      }
    }
    size += putUtf8(point, out + size);
  }
  text_ = Span{out, size};
  return true;
}

EncodingSink::EncodingSink(const FileText& file, Sink& out)
    : encoding_(file.encoding()),
      hasOddByte_(file.hasOddByte()),
      oddByte_(file.oddByte()),
      out_(out) {}

bool EncodingSink::start() {
  started_ = true;
  switch (encoding_) {
    case Encoding::Bytes:
      return true;
    case Encoding::Utf8Marked:
      return out_.write("\xEF\xBB\xBF", 3);
    case Encoding::Utf16Le:
      return out_.write("\xFF\xFE", 2);
    case Encoding::Utf16Be:
      return out_.write("\xFE\xFF", 2);
  }
  return false;
}

bool EncodingSink::flushUnits() {
  const bool ok = used_ == 0 || out_.write(units_, used_);
  used_ = 0;
  return ok;
}

// Flushes first when the two bytes would not fit, so a unit is never split between two writes to
// the sink below.
bool EncodingSink::putUnit(unsigned unit) {
  if (used_ + 2 > sizeof units_ && !flushUnits()) return false;
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  units_[used_++] = encoding_ == Encoding::Utf16Be ? high : low;
  units_[used_++] = encoding_ == Encoding::Utf16Be ? low : high;
  return true;
}

// A UTF-8 sequence may be split across calls; its first bytes wait in pending_ until the rest
// arrives.
bool EncodingSink::write(const char* data, size_t size) {
  if (!started_ && !start()) return false;
  if (encoding_ == Encoding::Bytes || encoding_ == Encoding::Utf8Marked) {
    return out_.write(data, size);
  }
  for (size_t i = 0; i < size; ++i) {
    const unsigned byte = static_cast<unsigned char>(data[i]);
    if (pendingSize_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        pending_[pendingSize_++] = static_cast<unsigned char>(byte);
        const size_t length = sequenceLength(pending_[0]);
        if (pendingSize_ < length) continue;
        // Keeps the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
        unsigned point = pending_[0] & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) point = point << 6 | (pending_[k] & 0x3F);
        pendingSize_ = 0;
        if (point > 0x10FFFF) point = kReplacement;
        const bool ok = point >= 0x10000 ? putUnit(0xD800 + ((point - 0x10000) >> 10)) &&
                                               putUnit(0xDC00 + ((point - 0x10000) & 0x3FF))
                                         : putUnit(point);
        if (!ok) return false;
        continue;
      }
      // A sequence cut short: it stands for one replacement character.
      pendingSize_ = 0;
      if (!putUnit(kReplacement)) return false;
    }
    // The byte that cut a sequence short is handled here as a new start: E5 8D 41 yields FFFD,
    // then 0041.
    const size_t length = sequenceLength(byte);
    if (length == 1) {
      if (!putUnit(byte)) return false;
    } else if (length == 0) {
      if (!putUnit(kReplacement)) return false;
    } else {
      pending_[0] = static_cast<unsigned char>(byte);
      pendingSize_ = 1;
    }
  }
  return true;
}

// Without any earlier write this still emits the mark. The odd byte goes last, after the buffered
// units, to end up where it stood in the file.
bool EncodingSink::finish() {
  if (!started_ && !start()) return false;
  if (pendingSize_ > 0) {
    pendingSize_ = 0;
    if (!putUnit(kReplacement)) return false;
  }
  if (!flushUnits()) return false;
  return !hasOddByte_ || out_.write(&oddByte_, 1);
}

}  // namespace ini
