#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "ptzhost/keyboard/terminal.h"

namespace ptzhost {
namespace {

// The settings to go back to, for the destructor and for restoreNow(), which a forced exit may
// call from another thread while the object lives.
termios savedSettings{};
std::atomic<bool> restorePending{false};

}  // namespace

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool writeTerminal(bool error, const std::string& text) {
  const int fd = error ? STDERR_FILENO : STDOUT_FILENO;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t terminalColumns() {
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return 0;
}

RawTerminal::RawTerminal() {
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) {
    throw std::runtime_error(std::string("standard input is not a terminal: ") + strerror(errno));
  }
  savedSettings = settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  settings.c_lflag |= ISIG;
  // Enter, Ctrl-S and Ctrl-Q arrive as they are; output processing stays, so that a message
  // printed by anyone still starts its lines at the left margin.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  const cc_t disabled = static_cast<cc_t>(fpathconf(STDIN_FILENO, _PC_VDISABLE));
  settings.c_cc[VSUSP] = disabled;
  settings.c_cc[VQUIT] = disabled;
#ifdef VDSUSP
  settings.c_cc[VDSUSP] = disabled;
#endif
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  restorePending.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    const std::string reason = strerror(errno);
    restoreNow();
    throw std::runtime_error("cannot put the terminal in raw mode: " + reason);
  }
}

RawTerminal::~RawTerminal() { restoreNow(); }

void RawTerminal::restoreNow() {
  if (!restorePending.exchange(false)) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  // Not TCSAFLUSH: that waits for the output to drain, which a stuck terminal never does.
  while (tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings) != 0 && errno == EINTR) {
  }
}

TerminalInput::Result TerminalInput::read(std::vector<uint8_t>& bytes,
                                          std::optional<KeyTime> until) {
  using Wait = ptztools::Interrupts::Wait;
  std::chrono::milliseconds timeout(-1);
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - KeyClock::now());
    timeout = std::max(left, std::chrono::milliseconds(0));
  }
  for (;;) {
    const Wait wait = interrupts_.waitReadable(STDIN_FILENO, timeout);
    if (wait == Wait::Interrupted) return Result::Interrupted;
    if (wait == Wait::TimedOut) return Result::TimedOut;
    uint8_t buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
      return Result::Bytes;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Result::Ended;  // a hang-up reads as 0 bytes or EIO
  }
}

}  // namespace ptzhost
