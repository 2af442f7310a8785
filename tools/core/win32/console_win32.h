// The Windows console in the keyboard mode, for the OS layer's standard input reader: the
// console's key records read and turned into the bytes a terminal sends for the same keys, so
// that one key decoder serves both systems.
#ifndef TOOLS_CORE_CONSOLE_WIN32_H
#define TOOLS_CORE_CONSOLE_WIN32_H

#include <windows.h>

#include <cstddef>

namespace ptztools {
namespace os {

// True while a RawTerminal holds the console: standard input is read as key records then.
bool consoleKeysMode();

// Waits for the console's next input records and puts the keys among them in `buffer` as
// terminal bytes: an arrow as "ESC [ A", a printable key as its character. A key's release,
// which the console reports and a terminal does not, comes in the form of terminals that report
// releases: "ESC [ 1 ; 1 : 3 A" for Up, "ESC [ 106 ; 1 : 3 u" for j; Esc in that form too
// ("ESC [ 27 u"), which no key that follows can make part of a sequence. Records of no key here
// (focus, the mouse, a Shift alone) give nothing: `size` 0 with TRUE. FALSE when the console
// read failed.
BOOL readConsoleKeys(HANDLE input, char* buffer, std::size_t capacity, DWORD* size);

}  // namespace os
}  // namespace ptztools

#endif
