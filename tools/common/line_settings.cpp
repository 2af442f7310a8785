/*
 * Formats line settings as text and computes how long characters take on the line.
 */
#include "common/line_settings.h"

namespace ptztools {

std::string settingsText(const LineSettings& s) {
  return std::to_string(s.baudRate) + " " + std::to_string(s.dataBits) + s.parity +
         std::to_string(s.stopBits);
}

std::chrono::nanoseconds wireTime(const LineSettings& s, std::size_t bytes) {
  if (s.baudRate == 0) return std::chrono::nanoseconds(0);
  const uint64_t bitsPerByte = 1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits;
  const uint64_t bits = bitsPerByte * bytes;
  const uint64_t rate = s.baudRate;
  // Adding rate - 1 rounds up: 7 bytes at 2400 8N1 are 70 bits, so 29166667 ns, not 29166666.
  return std::chrono::nanoseconds((bits * 1000000000ull + rate - 1) / rate);
}

}  // namespace ptztools
