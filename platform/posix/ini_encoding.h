// The settings file's encodings, as the Windows private-profile calls tell them apart by the
// file's first bytes: a UTF-16 byte-order mark (little- or big-endian, as a Windows editor saves a
// "Unicode" file), a UTF-8 byte-order mark, or none (the bytes are the text). The text rules of
// ini_text.h apply to the text after the mark; a UTF-16 file is read through a UTF-8 copy of its
// text and written back in UTF-16 of the same byte order, mark first, as Windows writes it.
#ifndef PLATFORM_POSIX_INI_ENCODING_H
#define PLATFORM_POSIX_INI_ENCODING_H

#include <stddef.h>

#include "platform/posix/ini_text.h"

namespace ini {

enum class Encoding { Bytes, Utf8Marked, Utf16Le, Utf16Be };

// A file's text: where it is, how the file holds it, and what the file has beyond it.
class FileText {
 public:
  FileText() = default;
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Reads the encoding from `bytes` and gives its text: the bytes after the mark, or for UTF-16 a
  // UTF-8 copy of the code units. An unpaired surrogate becomes a three-byte sequence of its own,
  // so every unit comes back as it was; an odd last byte is no unit and is kept aside. The copy
  // goes to `storage` when it surely fits in `capacity` bytes, else to memory of its own. False
  // when that memory cannot be had. `bytes` must outlive the text of a byte file.
  bool decode(Span bytes, char* storage = nullptr, size_t capacity = 0);

  Encoding encoding() const { return encoding_; }
  Span text() const { return text_; }
  // Whether the text is a copy in memory of its own (which goes with this object).
  bool ownsText() const { return copy_ != nullptr; }
  bool hasOddByte() const { return hasOddByte_; }
  char oddByte() const { return oddByte_; }

 private:
  Encoding encoding_ = Encoding::Bytes;
  Span text_{nullptr, 0};
  char* copy_ = nullptr;
  bool hasOddByte_ = false;
  char oddByte_ = 0;
};

// The encoding given by a file's first bytes, and how many bytes its mark takes.
Encoding detectEncoding(Span bytes, size_t* markSize);

// Writes text into `out` in the encoding of the file it came from: the mark first, then the text
// (UTF-8 turned back into UTF-16 units for a UTF-16 file), then the file's odd last byte when it
// had one. Call finish() after the last write.
class EncodingSink : public Sink {
 public:
  EncodingSink(const FileText& file, Sink& out);
  bool write(const char* data, size_t size) override;
  bool finish();

 private:
  bool start();
  bool putUnit(unsigned unit);
  bool flushUnits();

  Encoding encoding_;
  bool hasOddByte_;
  char oddByte_;
  Sink& out_;
  bool started_ = false;
  // A UTF-8 sequence cut by the end of one write, completed by the next.
  unsigned char pending_[4];
  size_t pendingSize_ = 0;
  char units_[1024];
  size_t used_ = 0;
};

}  // namespace ini

#endif
