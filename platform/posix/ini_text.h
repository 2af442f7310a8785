// The INI text rules of the Windows private-profile calls, on a file's text in memory.
//
// Lines end in CR, LF or CRLF. A line whose trimmed text starts with '[' and has a ']' names a
// section (the text between the '[' and the last ']', trimmed); any other non-blank line is a key,
// the text before its first '=' (trimmed), with the trimmed rest as its value. Names match
// case-insensitively, only the first section of a name is searched and the first of duplicate keys
// wins. The text is what follows a file's byte-order mark (ini_encoding.h).
#ifndef PLATFORM_POSIX_INI_TEXT_H
#define PLATFORM_POSIX_INI_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace ini {

struct Span {
  const char* data;
  size_t size;
};

// Finds `key` in the first section named `section`. The value comes back trimmed and with one
// pair of matching surrounding quotes (' or ") removed. False when the section or key is absent.
bool findValue(Span text, const char* section, const char* key, Span* value);

// Looks `key` up in the first section named `section` in one pass, keeping nothing: what
// findValue gives, for a text handed over piece by piece (a file too large to hold, read in
// chunks). Each piece but the last ends right after a line's end (CR or LF).
class KeySearch {
 public:
  KeySearch(const char* section, const char* key);
  // Takes the next piece; true once the answer is settled (the key found, or the section over),
  // so that the rest of the text need not be read.
  bool feed(Span piece);
  // Whether the key was found, and then its value as findValue gives it (in the piece that held
  // it: valid while that piece's bytes are).
  bool found() const { return found_; }
  Span value() const { return value_; }

 private:
  const char* section_;
  Span key_;
  bool inSection_ = false;
  bool settled_ = false;
  bool found_ = false;
  Span value_{nullptr, 0};
};

// Calls `visit(context, name, value)` for every key line of the first section named `section`, in
// file order, with the key's trimmed name and its value as findValue would give it (duplicates
// included: the first of a name is the one findValue finds). Returns false when the section is
// absent.
typedef void (*KeyVisitor)(void* context, Span name, Span value);
bool forEachKey(Span text, const char* section, KeyVisitor visit, void* context);

// The integer of a value as GetPrivateProfileIntA reads it: one optional sign, a lowercase
// 0x/0o/0b prefix or else decimal (010 is ten), digits up to the first that does not belong,
// wrapping modulo 2^32 without an overflow check.
uint32_t parseInteger(Span value);

// Where composed text goes.
class Sink {
 public:
  virtual bool write(const char* data, size_t size) = 0;

 protected:
  ~Sink() = default;
};

// Writes `text` with `key`=`value` set in the first section named `section`: the key's line is
// replaced in place, or a new line goes after the section's last non-blank line, or a new section
// goes at the end. Every other line is kept byte for byte; every line ends in CRLF, as Windows
// writes it. False when the sink fails.
bool writeWithValue(Span text, const char* section, const char* key, const char* value, Sink& sink);

}  // namespace ini

#endif
