// The console on Windows: the keyboard mode's raw input (the console's mode, kept and given
// back), its key records as terminal bytes, and the status line's output.
#include "core/win32/console_win32.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/os.h"

namespace ptztools {
namespace os {
namespace {

// For the destructor and for restoreNow(), which a forced exit may call from another thread.
HANDLE savedInput = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;
std::atomic<bool> restorePending{false};
std::atomic<bool> rawLives{false};
// Each key as a record, no echo, no line editing, no mouse or window records. Processed input
// stays: Ctrl-C remains the console's control event, as a raw terminal keeps it SIGINT, so
// that it ends the host the same way on both.
constexpr DWORD kRawMode = ENABLE_PROCESSED_INPUT;
std::atomic<bool> keysMode{false};

// A held key comes as one record per repeat, or as one record that counts several when the
// program reads slower than the keyboard repeats; a count beyond this is a stuck reader, not
// presses to replay.
constexpr WORD kMostRepeats = 8;
constexpr DWORD kRecordsPerRead = 32;

// How a terminal sends a key that is not a character: "ESC [ final" or "ESC [ number ~".
struct Sequence {
  char final;
  int number;
};

std::optional<Sequence> sequenceOf(WORD virtualKey) {
  switch (virtualKey) {
    case VK_UP:
      return Sequence{'A', 1};
    case VK_DOWN:
      return Sequence{'B', 1};
    case VK_RIGHT:
      return Sequence{'C', 1};
    case VK_LEFT:
      return Sequence{'D', 1};
    case VK_HOME:
      return Sequence{'H', 1};
    case VK_END:
      return Sequence{'F', 1};
    case VK_CLEAR:  // the keypad's 5 without Num Lock
      return Sequence{'E', 1};
    case VK_PRIOR:
      return Sequence{'~', 5};
    case VK_NEXT:
      return Sequence{'~', 6};
    default:
      return std::nullopt;
  }
}

// The key of one record as terminal bytes, appended to `out`.
void appendKey(const KEY_EVENT_RECORD& key, std::string& out) {
  const WORD repeats = std::min<WORD>(std::max<WORD>(key.wRepeatCount, 1), kMostRepeats);
  const auto pressed = [&](const std::string& bytes) {
    for (WORD i = 0; i < repeats; ++i) out += bytes;
  };
  if (const std::optional<Sequence> s = sequenceOf(key.wVirtualKeyCode)) {
    const std::string number = std::to_string(s->number);
    if (!key.bKeyDown) {
      out += "\x1b[" + number + ";1:3" + s->final;
    } else {
      pressed(s->final == '~' ? "\x1b[" + number + "~" : std::string("\x1b[") + s->final);
    }
    return;
  }
  const wchar_t c = key.uChar.UnicodeChar;
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  if (c >= 0x20 && c <= 0x7E) {
    // Alt and a key is not the key, as at a terminal; AltGr (Ctrl and Alt together) types
    // characters of its own.
    if (alt && !ctrl) return;
    if (key.bKeyDown) {
      pressed(std::string(1, static_cast<char>(c)));
    } else {
      out += "\x1b[" + std::to_string(static_cast<int>(c)) + ";1:3u";
    }
  } else if (key.bKeyDown && c == 0x1B) {
    // Esc in the form that cannot be the start of another key's sequence: the console says
    // which key it was, a terminal's reader would have to wait and see.
    pressed("\x1b[27u");
  } else if (key.bKeyDown && (c == 0x03 || c == 0x04)) {
    // Ctrl-D; Ctrl-C only where the console hands it over as a key rather than as its event.
    pressed(std::string(1, static_cast<char>(c)));
  }
  // Other keys (function keys, Enter, Ctrl-Z, characters of other alphabets) are no keys here.
}

// `text` as UTF-16 for the console. The program's own texts are UTF-8; what the system said
// (FormatMessage) is in the console's code page already, which outside plain ASCII seldom forms
// valid UTF-8. A vector: std::wstring would bring the C++ runtime's wide strings into the
// program, a sizeable part of its size.
std::vector<wchar_t> consoleText(const std::string& text) {
  const int size = static_cast<int>(text.size());
  UINT codePage = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int wide = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (wide <= 0) {
    codePage = GetConsoleOutputCP();
    flags = 0;
    wide = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  }
  if (wide <= 0) return std::vector<wchar_t>(text.begin(), text.end());
  std::vector<wchar_t> out(static_cast<std::size_t>(wide));
  MultiByteToWideChar(codePage, flags, text.data(), size, out.data(), wide);
  return out;
}

bool writeConsole(HANDLE out, const std::vector<wchar_t>& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                       nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

// The VT erase to the end of the line, done with the console's own calls, which every Windows
// console has (the VT sequences need a recent one, and the user's consent in its settings).
bool eraseRestOfLine(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return false;
  const DWORD count = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  return FillConsoleOutputCharacterW(out, L' ', count, info.dwCursorPosition, &done) &&
         FillConsoleOutputAttribute(out, info.wAttributes, count, info.dwCursorPosition, &done);
}

const char kEraseRest[] = "\x1b[K";

}  // namespace

bool keyboardTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool consoleKeysMode() { return keysMode.load(); }

BOOL readConsoleKeys(HANDLE input, char* buffer, std::size_t capacity, DWORD* size) {
  *size = 0;
  INPUT_RECORD records[kRecordsPerRead];
  DWORD count = 0;
  if (!ReadConsoleInputW(input, records, kRecordsPerRead, &count)) return FALSE;
  std::string bytes;
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    std::string key;
    appendKey(records[i].Event.KeyEvent, key);
    // Whole keys only: a sequence cut short would be another key's start.
    if (bytes.size() + key.size() > capacity) break;
    bytes += key;
  }
  std::copy(bytes.begin(), bytes.end(), buffer);
  *size = static_cast<DWORD>(bytes.size());
  return TRUE;
}

bool writeOutput(bool error, const std::string& text) {
  const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    std::size_t start = 0;
    for (std::size_t at = text.find(kEraseRest); at != std::string::npos;
         at = text.find(kEraseRest, start)) {
      if (!writeConsole(out, consoleText(text.substr(start, at - start))) || !eraseRestOfLine(out))
        return false;
      start = at + sizeof kEraseRest - 1;
    }
    return writeConsole(out, consoleText(text.substr(start)));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

std::size_t terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

RawTerminal::RawTerminal() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    error_ = "standard input is not a console: " + lastError();
    return;
  }
  savedInput = input;
  savedMode = mode;
  restorePending.store(true);
  if (!SetConsoleMode(input, kRawMode)) {
    error_ = "cannot put the console in raw mode: " + lastError();
    restoreNow();
    return;
  }
  keysMode.store(true);
  rawLives.store(true);
}

RawTerminal::~RawTerminal() {
  rawLives.store(false);
  restoreNow();
}

// Windows suspends no console program; for the contract's sake all the same.
void RawTerminal::reapply() {
  if (!rawLives.load() || restorePending.exchange(true)) return;
  SetConsoleMode(savedInput, kRawMode);
  keysMode.store(true);
}

void RawTerminal::restoreNow() {
  if (!restorePending.exchange(false)) return;
  keysMode.store(false);
  // What was typed and not read is dropped, so that held keys do not spill into the shell.
  FlushConsoleInputBuffer(savedInput);
  SetConsoleMode(savedInput, savedMode);
}

}  // namespace os
}  // namespace ptztools
