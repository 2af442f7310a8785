// Line settings applied to a tty (POSIX): the host's serial device, the simulator's device or
// its pseudo-terminal.
#ifndef TOOLS_COMMON_TTY_SETTINGS_H
#define TOOLS_COMMON_TTY_SETTINGS_H

#include <string>

#include "common/line_settings.h"

namespace ptztools {

// Puts the tty `fd` in raw mode with these settings: no echo, no line editing, no translation
// of bytes in either direction (frames are binary: 0x0A, 0x0D, 0x11 and 0x13 are ordinary data),
// no hardware or software flow control, the modem lines ignored so that a line without carrier
// neither blocks nor hangs up. Returns an empty string, or what went wrong ("not a terminal: ...",
// "unsupported rate 1234", ...), and checks that the device took every setting.
std::string applyLineSettings(int fd, const LineSettings& settings);

}  // namespace ptztools

#endif
