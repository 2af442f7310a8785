/*
 * Sends a daemon's state to its manager as datagrams on one non-blocking socket, and tells whether
 * descriptor 2 is the journal. The constructor reads the environment once and keeps the socket,
 * the finished address bytes and the ping interval; the notifications build their text and hand it
 * to send(). The watchdog is a timer that wait() arms again after each ping, so the pings come
 * from the loop given to startWatchdog().
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ptzgate/systemd.h"

namespace ptzgate {
namespace {

// A whole decimal number, or false.
bool parseNumber(const char* text, unsigned long long& value) {
  // The first character must be a digit because strtoull would skip blanks and accept a sign: "-1"
  // would come back as a huge value without an error. Null fails here too, so the result of getenv
  // can be passed straight in.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  // errno catches a number too large for the type, and the end mark catches trailing text: "12x"
  // stops at the x and is refused.
  return errno == 0 && *end == '\0';
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path != nullptr && *path != '\0') {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    // A path as long as sun_path is refused, since a file path needs one byte more for its end
    // mark.
    if ((path[0] != '/' && path[0] != '@') || length >= sizeof address.sun_path) {
      problem_ = "NOTIFY_SOCKET is neither an absolute path nor an abstract name (@...)";
    } else {
      std::memcpy(address.sun_path, path, length);
      // An abstract socket's name starts with a zero byte and is as long as it is: no end mark.
      if (path[0] == '@') address.sun_path[0] = '\0';
      // "/run/x" counts 6 + 1 bytes after the offset, "@abc" counts 4: a byte too many would
      // become part of an abstract name and address another socket.
      const std::size_t size = offsetof(sockaddr_un, sun_path) + length + (path[0] == '@' ? 0 : 1);
      address_.assign(reinterpret_cast<const char*>(&address), size);
      socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (socket_ < 0) problem_ = std::string("no socket for NOTIFY_SOCKET: ") + strerror(errno);
    }
  }
  unsigned long long usec = 0;
  unsigned long long pid = 0;
  const char* watchdogPid = std::getenv("WATCHDOG_PID");
  // A WATCHDOG_PID that is no number counts as another process's, like a pid that differs.
  const bool ours = watchdogPid == nullptr || (parseNumber(watchdogPid, pid) &&
                                               pid == static_cast<unsigned long long>(getpid()));
  // The interval stays zero, and startWatchdog() then does nothing, when there is no socket to
  // ping on. Half the limit leaves room for a late ping: 30000000 gives one every 15 seconds.
  if (active() && ours && parseNumber(std::getenv("WATCHDOG_USEC"), usec) && usec > 0)
    watchdogInterval_ = std::chrono::microseconds(usec / 2);
}

SystemdNotifier::~SystemdNotifier() {
  // The timer goes before the socket: destroying it cancels the pending wait, whose handler sends
  // on that socket.
  watchdog_.reset();
  if (socket_ >= 0) ::close(socket_);
}

void SystemdNotifier::send(std::string_view message) {
  // Callers need not ask active() first. Past this point the result of sendto is dropped, so a
  // failure costs this one message and MSG_NOSIGNAL keeps it from raising SIGPIPE.
  if (socket_ < 0) return;
  // MSG_DONTWAIT as well: a manager that does not read must never hold the loop.
  (void)::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(address_.data()),
                 static_cast<socklen_t>(address_.size()));
}

void SystemdNotifier::ready(std::string_view status) {
  send("READY=1\nSTATUS=" + std::string(status));
}

void SystemdNotifier::status(std::string_view status) { send("STATUS=" + std::string(status)); }

void SystemdNotifier::reloading(std::string_view status) {
  send("RELOADING=1\nSTATUS=" + std::string(status));
}

void SystemdNotifier::stopping(std::string_view status) {
  send("STOPPING=1\nSTATUS=" + std::string(status));
}

void SystemdNotifier::startWatchdog(boost::asio::io_context& io) {
  // A second call changes nothing, so there is one chain of pings at most.
  if (watchdogInterval_.count() == 0 || watchdog_) return;
  watchdog_ = std::make_unique<boost::asio::steady_timer>(io);
  wait(std::chrono::microseconds(0));
}

// Every ping is sent by the loop itself, the first one as soon as it runs.
void SystemdNotifier::wait(std::chrono::microseconds interval) {
  watchdog_->expires_after(interval);
  // A cancelled wait arrives with an error and ends the chain. Otherwise the handler arms the next
  // wait itself, so one wait is pending at a time.
  watchdog_->async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    send("WATCHDOG=1");
    wait(watchdogInterval_);
  });
}

bool stderrIsJournal() {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  const char* colon = std::strchr(stream, ':');
  if (colon == nullptr) return false;
  // The part before the colon is copied to give it an end mark, which parseNumber insists on:
  // "8:12345" is device 8, inode 12345.
  if (!parseNumber(std::string(stream, colon).c_str(), device) || !parseNumber(colon + 1, inode))
    return false;
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace ptzgate
