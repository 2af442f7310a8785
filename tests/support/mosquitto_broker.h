// Debian's mosquitto as the tests' MQTT broker: on a free loopback port, with its own
// configuration in a scratch directory (no anonymous clients, a password file, an ACL), so
// that a test sees what a site's broker does to a client that logs in wrongly or steps outside
// its topics. Beside it the real command-line clients: mosquitto_sub, whose every received
// message comes back as a line, and mosquitto_pub. Every wait has a bound.
#ifndef TESTS_SUPPORT_MOSQUITTO_BROKER_H
#define TESTS_SUPPORT_MOSQUITTO_BROKER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace mqtt_testing {

using tools_testing::ChildProcess;
using tools_testing::Clock;
using namespace std::chrono_literals;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kMosquittoSub = "/usr/bin/mosquitto_sub";
constexpr const char* kMosquittoPub = "/usr/bin/mosquitto_pub";
// mosquitto_sub's debug lines (which tell when its subscription holds) go through a buffer that
// a pipe would hold back: line by line instead.
constexpr const char* kLineBuffered = "/usr/bin/stdbuf";

// A port no one listens on now (the kernel's pick, let go at once).
inline uint16_t freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

inline bool accepts(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Runs `argv` to its end; its exit status, or -1 when it took longer than `bound`.
inline int run(const std::vector<std::string>& argv, const std::string& dir,
               std::chrono::milliseconds bound = 10000ms) {
  ChildProcess child(argv, dir);
  return child.wait(bound).value_or(-1);
}

struct BrokerUser {
  std::string name;
  std::string password;
  std::vector<std::string> topics;  // read and write
};

// A certificate authority and a broker certificate for "localhost" that it signed, made with
// the openssl command in `dir` (ca.pem, broker.pem, broker.key); `ok` when all went through.
struct TestCertificates {
  bool ok = false;
  std::string ca, cert, key;
  TestCertificates(const std::string& dir, const std::string& name) {
    const std::string base = dir + "/" + name;
    ca = base + "-ca.pem";
    cert = base + "-broker.pem";
    key = base + "-broker.key";
    std::ofstream(base + ".ext") << "subjectAltName=DNS:localhost\n";
    const std::string ec = "ec:" + base + "-curve.pem";
    ok = run({"/usr/bin/openssl", "ecparam", "-name", "prime256v1", "-out", base + "-curve.pem"},
             dir) == 0 &&
         run({"/usr/bin/openssl", "req", "-x509", "-newkey", ec, "-nodes", "-keyout",
              base + "-ca.key", "-out", ca, "-days", "2", "-subj", "/CN=" + name + " test CA"},
             dir) == 0 &&
         run({"/usr/bin/openssl", "req", "-newkey", ec, "-nodes", "-keyout", key, "-out",
              base + ".csr", "-subj", "/CN=localhost"},
             dir) == 0 &&
         run({"/usr/bin/openssl", "x509", "-req", "-in", base + ".csr", "-CA", ca, "-CAkey",
              base + "-ca.key", "-CAcreateserial", "-out", cert, "-days", "2", "-extfile",
              base + ".ext"},
             dir) == 0;
  }
};

class MosquittoBroker {
 public:
  // Writes the configuration; start() runs the broker. With `tls` it takes only TLS
  // connections, with that certificate.
  MosquittoBroker(const std::string& dir, const std::vector<BrokerUser>& users,
                  const TestCertificates* tls = nullptr)
      : dir_(dir), port_(freePort()) {
    std::ofstream acl(dir_ + "/acl");
    bool first = true;
    for (const BrokerUser& user : users) {
      const std::vector<std::string> argv = {kMosquittoPasswd, "-b"};
      std::vector<std::string> add = argv;
      if (first) add.push_back("-c");
      add.insert(add.end(), {dir_ + "/passwords", user.name, user.password});
      run(add, dir_);
      first = false;
      acl << "user " << user.name << "\n";
      for (const std::string& topic : user.topics) acl << "topic readwrite " << topic << "\n";
    }
    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n";
    if (tls != nullptr)
      conf << "cafile " << tls->ca << "\ncertfile " << tls->cert << "\nkeyfile " << tls->key
           << "\n";
    conf << "allow_anonymous false\n"
         << "password_file " << dir_ << "/passwords\n"
         << "acl_file " << dir_
         << "/acl\n"
         // Without persistence a restart forgets every retained message, as many sites' do.
         << "persistence false\n"
         << "log_dest file " << dir_ << "/mosquitto.log\n"
         << "log_type all\n"
         // As root it would switch to the mosquitto user, who cannot read the scratch files.
         << "user " << (geteuid() == 0 ? "root" : "mosquitto") << "\n";
  }
  ~MosquittoBroker() { kill(); }

  // True once it accepts connections.
  bool start() {
    broker_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kMosquitto, "-c", dir_ + "/mosquitto.conf"}, dir_);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (accepts(port_)) return true;
      if (broker_->wait(20ms)) return false;  // it ended: the port was taken meanwhile
    }
    return false;
  }
  // Gone at once, as a crash or a power cut would leave it.
  void kill() { broker_.reset(); }
  // Holds off: its connections stay open and nothing is read or answered, as an overloaded or
  // hung broker behaves; and back.
  void pause() { broker_->signal(SIGSTOP); }
  void resume() { broker_->signal(SIGCONT); }

  uint16_t port() const { return port_; }
  pid_t pid() const { return broker_ ? broker_->pid() : -1; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    std::ifstream in(dir_ + "/mosquitto.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Publishes as `user` with mosquitto_pub; true when it went through.
  bool publish(const BrokerUser& user, const std::string& topic, const std::string& payload,
               int qos = 1, bool retain = false) const {
    std::vector<std::string> argv = {
        kMosquittoPub, "-h",      "127.0.0.1", "-p",          std::to_string(port_),
        "-u",          user.name, "-P",        user.password, "-t",
        topic,         "-m",      payload,     "-q",          std::to_string(qos)};
    if (retain) argv.push_back("-r");
    return run(argv, dir_) == 0;
  }

 private:
  std::string dir_;
  uint16_t port_;
  std::unique_ptr<ChildProcess> broker_;
};

struct Received {
  bool retained = false;
  std::string topic;
  std::string payload;
};

// mosquitto_sub on `pattern`, as `user`: every message that arrives, in order.
class Subscriber {
 public:
  Subscriber(const MosquittoBroker& broker, const BrokerUser& user, const std::string& pattern,
             const std::string& dir) {
    // -d tells when the subscription holds; each message is one line "MSG <retain> <topic>
    // <payload>" (topics and the gateway's payloads hold no blank or newline where it matters:
    // the payload is the rest of the line).
    sub_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kLineBuffered, "-oL", kMosquittoSub, "-h", "127.0.0.1", "-p",
                                 std::to_string(broker.port()), "-u", user.name, "-P",
                                 user.password, "-t", pattern, "-q", "1", "-d", "-F",
                                 "MSG %r %t %p"},
        dir);
    subscribed_ = waitLine([](const std::string& line) {
      return line.rfind("Subscribed", 0) == 0 || line.find("received SUBACK") != std::string::npos;
    });
  }
  bool subscribed() const { return subscribed_; }

  // The next message that satisfies `match`, or nothing within `bound`.
  template <typename Match>
  std::optional<Received> until(Match match, std::chrono::milliseconds bound = 10000ms) {
    for (std::size_t i = seen_; i < messages_.size(); ++i)
      if (match(messages_[i])) {
        seen_ = i + 1;
        return messages_[i];
      }
    seen_ = messages_.size();
    const auto deadline = Clock::now() + bound;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !readOne(left)) return std::nullopt;
      seen_ = messages_.size();
      if (match(messages_.back())) return messages_.back();
    }
  }
  // A message that satisfies `match`, among those taken so far or the next ones (for messages
  // whose order among themselves does not matter).
  template <typename Match>
  std::optional<Received> ever(Match match, std::chrono::milliseconds bound = 10000ms) {
    for (const Received& r : messages_)
      if (match(r)) return r;
    const std::size_t seen = seen_;
    auto found = until(match, bound);
    seen_ = seen;
    return found;
  }
  std::optional<Received> on(const std::string& topic, std::chrono::milliseconds bound = 10000ms) {
    return until([&](const Received& r) { return r.topic == topic; }, bound);
  }
  // Every message taken in so far.
  const std::vector<Received>& messages() const { return messages_; }
  // Reads what arrives within `bound`.
  void drain(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !readOne(left)) return;
    }
  }

 private:
  template <typename Done>
  bool waitLine(Done done) {
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      const auto line = sub_->readLine(left);
      if (!line) return false;
      if (done(*line)) return true;
      take(*line);
    }
  }
  bool readOne(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    const std::size_t before = messages_.size();
    while (messages_.size() == before) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      const auto line = sub_->readLine(left);
      if (!line) return false;
      take(*line);
    }
    return true;
  }
  void take(const std::string& line) {
    if (line.rfind("MSG ", 0) != 0 || line.size() < 7) return;
    Received r;
    r.retained = line[4] == '1';
    const auto space = line.find(' ', 6);
    r.topic = line.substr(6, space == std::string::npos ? std::string::npos : space - 6);
    if (space != std::string::npos) r.payload = line.substr(space + 1);
    messages_.push_back(r);
  }

  std::unique_ptr<ChildProcess> sub_;
  std::vector<Received> messages_;
  std::size_t seen_ = 0;
  bool subscribed_ = false;
};

}  // namespace mqtt_testing

#endif
