// The OS layer on POSIX: the terminal.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

bool keyboardTerminal() { return isatty(STDIN_FILENO) == 1; }

bool writeOutput(bool error, const std::string& text) {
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

namespace {
// For the destructor and for restoreNow(), which a forced exit may call from another thread.
termios savedTerminal{};
termios rawTerminal{};
std::atomic<bool> terminalRestorePending{false};
std::atomic<bool> terminalLives{false};
}  // namespace

RawTerminal::RawTerminal() {
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) {
    error_ = "standard input is not a terminal: " + reason();
    return;
  }
  savedTerminal = settings;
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
  rawTerminal = settings;
  terminalRestorePending.store(true);
  terminalLives.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    error_ = "cannot put the terminal in raw mode: " + reason();
    restoreNow();
  }
}

RawTerminal::~RawTerminal() {
  terminalLives.store(false);
  restoreNow();
}

void RawTerminal::reapply() {
  if (!terminalLives.load() || terminalRestorePending.exchange(true)) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
}

void RawTerminal::restoreNow() {
  if (!terminalRestorePending.exchange(false)) return;
  // What was typed and not read is dropped, so that held keys do not spill into the shell.
  tcflush(STDIN_FILENO, TCIFLUSH);
  // Not TCSAFLUSH: that waits for the output to drain, which a stuck terminal never does.
  while (tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal) != 0 && errno == EINTR) {
  }
}

}  // namespace os
}  // namespace ptztools
