/*
 * Keeps a camera's speed word in a settings file, using the camera's identifier in decimal as the
 * key for both reading and writing.
 */
#include "driver/speed_store.h"

#include "platform/profile.h"

namespace pelcod {

const char kSpeedDirectory[] = "ini";
const char kSpeedFile[] = "PTZ.ini";
const char kSpeedSection[] = "PelcoD_Brastok";

void formatDecimal(uint64_t value, char* text) {
  // Twenty digits hold the largest 64-bit value; they arrive lowest first, so 120 is gathered as
  // 0, 2, 1 and reversed below.
  char digits[20];
  int n = 0;
  // The body runs once even for 0, giving "0" instead of an empty key.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
}

uint16_t loadSpeed(uint64_t deviceId) {
  char key[21];
  formatDecimal(deviceId, key);
  return static_cast<uint16_t>(
      platform::profileReadInt(kSpeedDirectory, kSpeedFile, kSpeedSection, key, kDefaultSpeed));
}

bool saveSpeed(uint64_t deviceId, uint16_t speed) {
  char key[21];
  char value[21];
  formatDecimal(deviceId, key);
  formatDecimal(speed, value);
  return platform::profileWriteString(kSpeedDirectory, kSpeedFile, kSpeedSection, key, value);
}

}  // namespace pelcod
