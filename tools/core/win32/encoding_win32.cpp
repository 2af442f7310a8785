// The OS layer on Windows: the user's encoding.
#include <windows.h>

#include "core/os.h"
#include "core/win32/os_win32.h"

namespace ptztools {
namespace os {

CharacterReader::CharacterReader() = default;
CharacterReader::~CharacterReader() = default;

// `text` must not be empty. Returns the bytes taken and the UTF-16 unit they make, or {1, -1} when
// the code page rejects them, so a caller stepping by the count passes a bad byte and goes on.
std::pair<std::size_t, long> CharacterReader::next(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {1, first};
  const std::size_t length =
      text.size() > 1 && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[0])) ? 2 : 1;
  wchar_t c = 0;
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(length), &c,
                          1) != 1)
    return {1, -1};
  return {length, static_cast<long>(c)};
}

}  // namespace os
}  // namespace ptztools
