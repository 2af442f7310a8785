// Serial line settings: shared by the host (which sends) and the simulated camera (which
// receives) so that both ends of a line agree, and the time a frame takes on such a line.
#ifndef TOOLS_COMMON_LINE_SETTINGS_H
#define TOOLS_COMMON_LINE_SETTINGS_H

#include <chrono>
#include <cstddef>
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

// The time `bytes` characters take on the wire: a start bit, the data bits, the parity bit if
// any and the stop bits each, at the line's rate. 7 bytes at 2400 8N1: 29.17 ms. Rounded up, so
// that pacing by it never runs ahead of the line.
std::chrono::nanoseconds wireTime(const LineSettings& settings, std::size_t bytes);

}  // namespace ptztools

#endif
