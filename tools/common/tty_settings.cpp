/*
 * Turns line settings into termios flags, applies them to a tty and reads them back to see what
 * took. The settings are checked before the descriptor is touched, and a failure comes back as
 * text.
 */
#include "common/tty_settings.h"

#include <errno.h>
#include <string.h>
#include <termios.h>

namespace ptztools {
namespace {

speed_t baudConstant(uint32_t rate) {
  struct Rate {
    uint32_t rate;
    speed_t constant;
  };
  static const Rate kRates[] = {
      {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const Rate& r : kRates) {
    if (r.rate == rate) return r.constant;
  }
  // B0 is not a rate of the table, so it can mark an unsupported one.
  return B0;
}

tcflag_t dataBitsFlag(uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return 0;
  }
}

// Reads errno, so call it right after the call that failed.
std::string withReason(const std::string& what) { return what + ": " + strerror(errno); }

}  // namespace

std::string applyLineSettings(int fd, const LineSettings& s) {
  const speed_t speed = baudConstant(s.baudRate);
  const tcflag_t size = dataBitsFlag(s.dataBits);
  if (speed == B0) return "unsupported rate " + std::to_string(s.baudRate);
  if (size == 0) return "unsupported data bits " + std::to_string(s.dataBits);
  if (s.stopBits != 1 && s.stopBits != 2)
    return "unsupported stop bits " + std::to_string(s.stopBits);
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O') {
    return std::string("unsupported parity '") + s.parity + "'";
  }

  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return withReason("not a terminal");
  cfmakeraw(&tio);
  const tcflag_t frameBits = CSIZE | PARENB | PARODD | CSTOPB;
  // cfmakeraw leaves CSTOPB, PARODD and CRTSCTS alone, so what an earlier user of the device set
  // is cleared here before the wanted bits go in.
  tio.c_cflag &= ~(frameBits | CRTSCTS);
  tio.c_cflag |= size | CLOCAL | CREAD;
  if (s.parity != 'N') tio.c_cflag |= PARENB;
  // PARENB alone means even parity; odd needs both flags.
  if (s.parity == 'O') tio.c_cflag |= PARODD;
  if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // A blocking read waits for at least one byte and has no timeout.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
    return withReason("setting the rate");
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return withReason("applying the settings");

  // tcsetattr succeeds when any one of the changes took.
  termios applied{};
  if (tcgetattr(fd, &applied) != 0) return withReason("reading the settings back");
  if (cfgetospeed(&applied) != speed ||
      (applied.c_cflag & frameBits) != (tio.c_cflag & frameBits) ||
      (applied.c_lflag & (ICANON | ECHO)) != 0 || (applied.c_oflag & OPOST) != 0) {
    return "the device refused " + settingsText(s);
  }
  return "";
}

}  // namespace ptztools
