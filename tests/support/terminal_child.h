// Runs a program at a pseudo-terminal of its own, as a person's terminal runs it: the terminal is
// its controlling terminal and its standard input, output and error. The test types bytes, reads
// what the program drew, and looks at the terminal's settings. Every wait has a bound.
#ifndef TESTS_TOOLS_TERMINAL_CHILD_H
#define TESTS_TOOLS_TERMINAL_CHILD_H

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "child_process.h"

namespace tools_testing {

class TerminalChild {
 public:
  TerminalChild(const std::vector<std::string>& argv, const std::string& cwd,
                unsigned short columns = 100) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    tcgetattr(terminal_, &before_);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // A session of its own with this terminal as its controlling one, so that Ctrl-C typed
      // here signals it and nothing else.
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(terminal_, fd);
      execInChild(argv, cwd);
    }
    // The test keeps its own handle on the terminal: its settings stay readable after the
    // program has ended.
    reader_ = std::thread([this] { readScreen(); });
  }

  ~TerminalChild() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    stop_ = true;
    reader_.join();
    close(master_);
    close(terminal_);
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Types `bytes` as a keyboard would send them.
  void type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("typing failed");
  }

  void signal(int sig) { kill(pid_, sig); }

  // Everything the program wrote to its terminal so far.
  std::string screen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_;
  }

  // Waits until the screen holds `text`; false when it did not within `timeout`.
  bool waitForScreen(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return drawn_.wait_for(lock, timeout, [&] { return screen_.find(text) != std::string::npos; });
  }

  // The terminal's settings now, and as they were before the program started.
  termios settings() const {
    termios now{};
    tcgetattr(terminal_, &now);
    return now;
  }
  const termios& settingsBefore() const { return before_; }

  // Waits until the program has put its terminal in raw mode (line editing off).
  bool waitForRawMode(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while ((settings().c_lflag & ICANON) != 0) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The exit status, 128 + N for a death by signal N, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = exitStatus(status);
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  // Reads the screen all along, so that the program never blocks on a full terminal.
  void readScreen() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      screen_.append(chunk, static_cast<std::size_t>(n));
      drawn_.notify_all();
    }
  }

  int master_ = -1;
  int terminal_ = -1;
  termios before_{};
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable drawn_;
  std::string screen_;
};

// Two terminal settings are the same for a user: modes, control characters and speeds.
inline bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace tools_testing

#endif
