// What a service manager (systemd) asks of a daemon it starts, one file per OS
// (systemd_posix.cpp; systemd_win32.cpp does nothing, Windows has no such manager): the state
// notifications on $NOTIFY_SOCKET, the watchdog's pings, and whether standard error is the
// journal.
#ifndef TOOLS_PTZGATE_SYSTEMD_H
#define TOOLS_PTZGATE_SYSTEMD_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace ptzgate {

// The notification protocol of a unit of Type=notify: one datagram per notification, of
// "NAME=value" lines, to the AF_UNIX socket that NOTIFY_SOCKET names (a path, or "@name" for
// an abstract one). Without NOTIFY_SOCKET (not started by systemd) every call does nothing.
// A notification never blocks the caller: one that the manager does not take is lost.
class SystemdNotifier {
 public:
  // Reads NOTIFY_SOCKET, and WATCHDOG_USEC with WATCHDOG_PID (the watchdog is this process's
  // only when the pid, if given, is its own).
  SystemdNotifier();
  ~SystemdNotifier();
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  // Whether a manager listens; why NOTIFY_SOCKET was not used when it is set but unusable.
  bool active() const { return socket_ >= 0; }
  const std::string& problem() const { return problem_; }

  // READY=1 with the status: the service is up (listening, its lines open).
  void ready(std::string_view status);
  // STATUS=: one line for `systemctl status`.
  void status(std::string_view status);
  // RELOADING=1 before a reload, READY=1 after it, each with the status.
  void reloading(std::string_view status);
  // STOPPING=1 with the status: the orderly end has begun.
  void stopping(std::string_view status);

  // Half of WATCHDOG_USEC: how often the manager wants WATCHDOG=1; zero without a watchdog.
  std::chrono::microseconds watchdogInterval() const { return watchdogInterval_; }
  // Sends WATCHDOG=1 from a timer of `io`'s loop (which must outlive the notifier), once the
  // loop runs and then at each interval, so that a loop that is stuck stops the pings and the
  // manager restarts the service. Nothing without a watchdog.
  void startWatchdog(boost::asio::io_context& io);

  // One datagram as it stands (tests, and what the calls above send).
  void send(std::string_view message);

 private:
  void wait(std::chrono::microseconds interval);

  int socket_ = -1;
  std::string address_;  // the socket's address, as sockaddr_un bytes
  std::string problem_;
  std::chrono::microseconds watchdogInterval_{0};
  std::unique_ptr<boost::asio::steady_timer> watchdog_;
};

// Whether standard error is the journal's stream: systemd says so by JOURNAL_STREAM, the
// device and inode of the stream it connected, which must be those of descriptor 2 (a child
// that inherited the variable but not the stream writes plain lines).
bool stderrIsJournal();

}  // namespace ptzgate

#endif
