// Runs a tool as a child process with its standard input fed and its standard output and error
// read through pipes, for tests that drive the programs as a user or a script would. Every wait
// has a bound.
#ifndef TESTS_TOOLS_CHILD_PROCESS_H
#define TESTS_TOOLS_CHILD_PROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"

namespace tools_testing {

using Clock = std::chrono::steady_clock;

// In a child just forked: runs `argv` in `cwd`, or ends the child with 126 or 127.
[[noreturn]] inline void execInChild(const std::vector<std::string>& argv, const std::string& cwd) {
  // The test's own signal mask and dispositions are not the child's business.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// A waitpid status as a shell shows it: the exit status, or 128 + N for a death by signal N.
inline int exitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ChildProcess {
 public:
  // Starts `argv` in `cwd` with `input` on its standard input (then end of file).
  ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& input = "") {
    int out[2], err[2], in[2];
    // Close-on-exec: another child started meanwhile must not hold this one's pipes open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      execInChild(argv, cwd);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // The input may be larger than the pipe holds: a thread of its own feeds it while the test
    // reads the output. A child that ends before reading it all must not end the test with
    // SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    const int inWrite = in[1];
    writer_ = std::thread([inWrite, input] {
      std::size_t done = 0;
      while (done < input.size()) {
        const ssize_t n = write(inWrite, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(inWrite);
    });
  }

  ~ChildProcess() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    writer_.join();  // the write ends at the latest when the child's end of the pipe is gone
    close(out_);
    close(err_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) { kill(pid_, sig); }

  // The next line of standard output, or nothing when none came within `timeout` (or the
  // output ended).
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const std::size_t newline = outBuffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = outBuffer_.substr(0, newline);
        outBuffer_.erase(0, newline + 1);
        return line;
      }
      if (outClosed_ || !fill(out_, outBuffer_, outClosed_, deadline)) return std::nullopt;
    }
  }

  // Waits for the exit; the exit status, 128 + N for a death by signal N, or nothing when it
  // did not end within `timeout`. Reads the output meanwhile so a full pipe cannot stall it.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exited_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = exitStatus(status);
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      drain(std::chrono::milliseconds(10));
    }
    drain(std::chrono::milliseconds(0));
    return status_;
  }

  // Everything the process wrote, once it has ended (call wait first).
  std::string remainingOutput() {
    drainUntilClosed();
    std::string all;
    all.swap(outBuffer_);
    return all;
  }
  std::string errors() {
    drainUntilClosed();
    return errBuffer_;
  }

 private:
  // Reads what is there from `fd` into `buffer`, waiting until `deadline`; false on time-out.
  static bool fill(int fd, std::string& buffer, bool& closed, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      closed = true;
      return true;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  void drain(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    pollfd p[2] = {{outClosed_ ? -1 : out_, POLLIN, 0}, {errClosed_ ? -1 : err_, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(timeout.count())) <= 0) return;
    if (p[0].revents) fill(out_, outBuffer_, outClosed_, deadline);
    if (p[1].revents) fill(err_, errBuffer_, errClosed_, deadline);
  }

  // After the exit: the pipes end as soon as no other process holds them.
  void drainUntilClosed() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while ((!outClosed_ || !errClosed_) && Clock::now() < deadline)
      drain(std::chrono::milliseconds(50));
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outBuffer_, errBuffer_;
  bool outClosed_ = false, errClosed_ = false;
  bool exited_ = false;
  int status_ = -1;
  std::thread writer_;
};

// A fresh directory for the tools to run in (the module keeps its speed file under ./ini).
using testing_support::ScratchDir;

// Values of a flat JSON object line as the tools print it: "key":"text" or "key":number.
inline std::optional<std::string> jsonText(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = at + marker.size(); i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      return value;
    } else {
      value += line[i];
    }
  }
  return std::nullopt;
}

inline std::optional<double> jsonNumber(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* start = line.c_str() + at + marker.size();
  const double value = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  return value;
}

}  // namespace tools_testing

#endif
