// Serial line settings on a tty: shared by the host (which sends) and the simulated camera (which
// receives) so that both ends of a line agree.
#ifndef TOOLS_COMMON_TTY_SETTINGS_H
#define TOOLS_COMMON_TTY_SETTINGS_H

#include <cstdint>
#include <string>

namespace ptztools {

struct LineSettings {
  uint32_t baudRate = 2400;
  uint8_t dataBits = 8;
  char parity = 'N';  // 'N', 'E' or 'O'
  uint8_t stopBits = 1;
};

// "2400 8N1"
std::string settingsText(const LineSettings& settings);

// Puts the tty `fd` in raw mode with these settings: no echo, no line editing, no translation
// of bytes in either direction (frames are binary: 0x0A, 0x0D, 0x11 and 0x13 are ordinary data),
// no hardware or software flow control, the modem lines ignored so that a line without carrier
// neither blocks nor hangs up. Returns an empty string, or what went wrong ("not a terminal: ...",
// "unsupported rate 1234", ...), and checks that the device took every setting.
std::string applyLineSettings(int fd, const LineSettings& settings);

}  // namespace ptztools

#endif
