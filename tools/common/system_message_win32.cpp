#include <windows.h>

#include <vector>

#include "common/system_message_win32.h"

namespace ptztools {
namespace {

// FormatMessageA speaks the ANSI code page; a console shows its own (the OEM one, as a rule), in
// which the same bytes of a translated message would be other letters.
std::string inConsoleCodePage(const std::string& text) {
  const UINT console = GetConsoleOutputCP();
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii || console == 0 || console == GetACP()) return text;
  const int wide =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::vector<wchar_t> utf16(static_cast<std::size_t>(wide));
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), utf16.data(), wide);
  const int narrow =
      WideCharToMultiByte(console, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return text;
  std::string out(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(console, 0, utf16.data(), wide, &out[0], narrow, nullptr, nullptr);
  return out;
}

}  // namespace

std::string systemMessage(unsigned long code, const std::string& subject) {
  char* buffer = nullptr;
  // The inserts are left as they are: filled in by FormatMessage, a message whose inserts the
  // caller did not foresee would read memory that is not there.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : "";
  if (buffer != nullptr) LocalFree(buffer);

  // One line: the message's own line breaks become blanks, its closing full stop goes.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  const std::string named = subject.empty() ? "the file" : subject;
  for (std::size_t at = text.find("%1"); at != std::string::npos;
       at = text.find("%1", at + named.size()))
    text.replace(at, 2, named);
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : inConsoleCodePage(text) + " (" + number + ")";
}

}  // namespace ptztools
