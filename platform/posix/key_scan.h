// Where in a settings text a line could start with a given key or a section could begin, found
// at the speed of the memory: a read made in one pass (no index kept) must scan a file of a
// million cameras in about the time the read itself takes.
//
// A candidate is a '[' (a section header starts with one), or the key itself standing between
// two delimiters: a byte up to 0x20 (or the text's start) before it, and a byte up to 0x20, '='
// (or the text's end) after it; the key's letters match in either case. That is every place where
// a key line of that name can start (a name is trimmed of blanks, cut at a NUL and ends at the
// '=' or the line's end), and in a file of "id=value" lines almost nothing else. Whether a
// candidate really starts a line is the caller's to check (ini_text.h).
#ifndef PLATFORM_POSIX_KEY_SCAN_H
#define PLATFORM_POSIX_KEY_SCAN_H

#include <stddef.h>

#include "platform/posix/ini_text.h"

namespace ini {

// The first candidate at or after `from` in `text`, or text.size when there is none. `key` is
// not empty.
size_t nextKeyCandidate(Span text, size_t from, Span key);

// The same on any processor, as nextKeyCandidate uses where the processor lacks the wide
// compares (and for keys whose first or last byte is a letter).
size_t nextKeyCandidatePortable(Span text, size_t from, Span key);

}  // namespace ini

#endif
