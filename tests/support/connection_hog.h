// Strangers holding a server's connections, for the tests and benchmarks of the gateway under
// that attack.
#ifndef TESTS_SUPPORT_CONNECTION_HOG_H
#define TESTS_SUPPORT_CONNECTION_HOG_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tools_testing {

// Sockets that connect, send at most the start of a request, and connect again as soon as the
// gateway closes them: strangers holding every connection they can, until stopped.
class ConnectionHog {
 public:
  ConnectionHog(uint16_t port, std::size_t count) : port_(port) {
    // As many descriptors as this process may have: the hog needs one a connection.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    for (std::size_t i = 0; i < count; ++i) sockets_.push_back(open(i));
    thread_ = std::thread([this] { run(); });
  }
  ~ConnectionHog() {
    running_ = false;
    thread_.join();
    for (int fd : sockets_) ::close(fd);
  }
  std::size_t reopened() const { return reopened_; }

 private:
  int open(std::size_t i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return fd;
    // Half of them idle, half begin a request and never finish it.
    if (i % 2) {
      static const char start[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      (void)::send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
    }
    return fd;
  }

  void run() {
    std::vector<pollfd> polls(sockets_.size());
    while (running_) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) polls[i] = {sockets_[i], POLLIN, 0};
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (!polls[i].revents) continue;
        char sink[4096];
        if (::recv(sockets_[i], sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
        ::close(sockets_[i]);
        sockets_[i] = open(i);
        ++reopened_;
      }
    }
  }

  const uint16_t port_;
  std::vector<int> sockets_;
  std::atomic<bool> running_{true};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

}  // namespace tools_testing

#endif
