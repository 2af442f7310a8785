// ptzgate on simulated cameras, for tests that use it as its clients do: two ptzsim processes on
// pseudo-terminals (two lines), the gateway in front of them, and small blocking HTTP and
// WebSocket clients whose every read has a bound.
#ifndef TESTS_SUPPORT_GATE_FIXTURE_H
#define TESTS_SUPPORT_GATE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace gate_testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = net::ip::tcp;
using tools_testing::ChildProcess;
using tools_testing::Clock;
using Headers = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// One frame time at 2400 8N1 (7 bytes of 10 bits).
constexpr auto kFrameTime = std::chrono::microseconds(29167);

const std::string kLeft1 = "FF 01 00 04 31 31 67";
const std::string kRight1 = "FF 01 00 02 31 31 65";
const std::string kStop1 = "FF 01 00 00 00 00 01";
const std::string kStop2 = "FF 02 00 00 00 00 02";

// Two users, "ops" and "guard", with these tokens (the configuration holds their SHA-256).
const std::string kOpsToken = "ops-7c1e9f2a84d3b6e05f";
const std::string kGuardToken = "guard-5d8a0b3e6f19c247";
const std::string kUsers =
    ", \"users\": [{\"name\": \"ops\", \"token\": "
    "\"sha256:63a94088b8faaee5e4d4bdbab4e91047465d3f74843c5f835d2c77d07ab6c097\"},"
    " {\"name\": \"guard\", \"token\": "
    "\"sha256:cc2bd4c40ee133d9ebfe06ac518fd594df0ac1e45646b90c4f7e6b9624a881b7\"}]";

// A blocking socket whose reads give up after `bound`.
inline void boundReads(tcp::socket& socket, std::chrono::milliseconds bound) {
  timeval tv{static_cast<time_t>(bound.count() / 1000),
             static_cast<suseconds_t>((bound.count() % 1000) * 1000)};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct HttpResult {
  int status = 0;  // 0: no answer
  std::string body;
  Headers headers;
  json::value json() const {
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    return ec ? json::value() : v;
  }
};

inline HttpResult request(uint16_t port, http::verb method, const std::string& target,
                          const std::string& body = "", const Headers& headers = {}) {
  HttpResult result;
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return result;
  boundReads(socket, 10000ms);
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req, ec);
  if (ec) return result;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec) return result;
  result.status = static_cast<int>(res.result_int());
  result.body = res.body();
  for (const auto& field : res)
    result.headers[std::string(field.name_string())] = std::string(field.value());
  return result;
}

inline HttpResult command(uint16_t port, uint64_t camera, const std::string& text,
                          const Headers& headers = {}) {
  return request(port, http::verb::post, "/api/v1/cameras/" + std::to_string(camera) + "/commands",
                 json::serialize(json::object{{"command", text}}), headers);
}

class WsClient {
 public:
  // Connects and reads the hello; false (with the HTTP status in `refusedWith`) when refused.
  bool connect(uint16_t port, const Headers& headers = {}, int* refusedWith = nullptr,
               const std::string& target = "/api/v1/ws") {
    boost::system::error_code ec;
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    boundReads(ws_.next_layer(), 10000ms);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    if (ec) {
      if (refusedWith) *refusedWith = static_cast<int>(res.result_int());
      return false;
    }
    hello_ = next();
    return hello_.has_value();
  }

  void send(const json::object& message) { send(json::serialize(message)); }
  void send(const std::string& text) {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(text), ec);
  }

  // The next message, or nothing when the connection ended or none came in time; a message that
  // is no JSON object is an empty one (its text is lastText()).
  std::optional<json::object> next() {
    beast::flat_buffer buffer;
    // Asio's blocking read waits past SO_RCVTIMEO; this read gives up after the bound.
    // The read's own steps count as handlers run: only its completion says it is over, and a
    // read still going must end before `buffer` and `ec` do.
    boost::system::error_code ec = net::error::timed_out;
    bool done = false;
    ws_.async_read(buffer, [&ec, &done](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(10000ms);
    if (!done) {
      boost::system::error_code ignored;
      ws_.next_layer().close(ignored);
      io_.restart();
      io_.run();
      ec = net::error::timed_out;
    }
    if (ec) {
      closedWith_ = ec;
      return std::nullopt;
    }
    text_ = beast::buffers_to_string(buffer.data());
    json::value v = json::parse(text_, ec);
    if (ec || !v.is_object()) return json::object{};
    return v.get_object();
  }

  // Reads until a message satisfies `done`; that message, or nothing.
  template <typename Done>
  std::optional<json::object> until(Done done) {
    while (auto m = next()) {
      if (done(*m)) return m;
    }
    return std::nullopt;
  }

  std::optional<json::object> nextOfType(const std::string& type) {
    return until([&](const json::object& m) {
      const json::value* t = m.if_contains("type");
      return t && t->is_string() && t->get_string() == type;
    });
  }

  // The closing handshake, as a page that goes away politely does.
  void close() {
    boost::system::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

  // Gone without a closing handshake, as a dropped network or a killed tab would leave it.
  void drop() {
    boost::system::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }

  const std::optional<json::object>& hello() const { return hello_; }
  // The text of the message next() read last.
  const std::string& lastText() const { return text_; }
  boost::system::error_code closedWith() const { return closedWith_; }
  tcp::socket& socket() { return ws_.next_layer(); }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::optional<json::object> hello_;
  std::string text_;
  boost::system::error_code closedWith_;
};

// A simulated camera line: what arrived, in order, with the simulator's receive times.
class SimLine {
 public:
  explicit SimLine(const std::string& dir) {
    sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{PTZSIM_PATH, "--pty", "--json"},
                                          dir);
    const auto first = sim_->readLine(10000ms);
    if (first) pty_ = tools_testing::jsonText(*first, "path").value_or("");
  }
  const std::string& pty() const { return pty_; }

  // Reads until `count` frames have arrived in all; false when they did not within `bound`.
  bool waitFrames(std::size_t count, std::chrono::milliseconds bound = 10000ms) {
    const auto deadline = Clock::now() + bound;
    while (hex_.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      const auto line = sim_->readLine(left);
      if (!line) return false;
      if (tools_testing::jsonText(*line, "event").value_or("") != "frame") continue;
      hex_.push_back(tools_testing::jsonText(*line, "hex").value_or(""));
      at_.push_back(Clock::now());
    }
    return true;
  }
  // Reads until a frame `hex` arrives; its index, or nothing.
  std::optional<std::size_t> waitFor(const std::string& hex,
                                     std::chrono::milliseconds bound = 10000ms) {
    const auto deadline = Clock::now() + bound;
    for (std::size_t i = 0;; ++i) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (i >= hex_.size() && (left <= 0ms || !waitFrames(i + 1, left))) return std::nullopt;
      if (hex_[i] == hex && i >= seen_) {
        seen_ = i + 1;
        return i;
      }
    }
  }
  const std::vector<std::string>& frames() const { return hex_; }
  Clock::time_point arrival(std::size_t i) const { return at_[i]; }
  void kill() { sim_.reset(); }

 private:
  std::unique_ptr<ChildProcess> sim_;
  std::string pty_;
  std::vector<std::string> hex_;
  std::vector<Clock::time_point> at_;
  std::size_t seen_ = 0;
};

// Two lines: cameras 1 (address 1) and 2 (address 2) on the first, camera 3 (address 1) on the
// second.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      lines_.push_back(std::make_unique<SimLine>(dir_.path()));
      ASSERT_FALSE(lines_.back()->pty().empty()) << "the simulator printed no pseudo-terminal";
    }
  }

  std::string linesJson(const std::string& first, const std::string& second) const {
    return "\"lines\": [{\"device\": \"" + first +
           "\", \"cameras\": [{\"id\": 1, \"address\": 1, \"name\": \"north\"" + firstCamera_ +
           "},"
           " {\"id\": 2, \"address\": 2}]},"
           " {\"device\": \"" +
           second + "\", \"cameras\": [{\"id\": 3, \"address\": 1}]}]";
  }

  // Starts the gateway with `extra` members added to the configuration; false when it did not
  // say it listens.
  bool startGate(const std::string& extra = "", const std::string& first = "",
                 std::vector<std::string> options = {}) {
    const std::string config = dir_.path() + "/gate.json";
    std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\", "
                          << linesJson(first.empty() ? lines_[0]->pty() : first, lines_[1]->pty())
                          << extra << "}";
    chmod(config.c_str(), 0600);  // as an operator keeps it: a token hash is no one else's
    std::vector<std::string> argv = {PTZGATE_PATH,    "--config",    config,     "--module",
                                     PTZ_MODULE_PATH, "--state-dir", dir_.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    gate_ = std::make_unique<ChildProcess>(argv, dir_.path());
    const auto first_line = gate_->readLine(10000ms);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!first_line || first_line->rfind(prefix, 0) != 0) return false;
    port_ = static_cast<uint16_t>(std::stoi(first_line->substr(prefix.size())));
    return port_ != 0;
  }

  SimLine& line(int i) { return *lines_[i]; }

  // More members of camera 1's object (", \"presets\": {...}"), for the next start.
  std::string firstCamera_;

  testing_support::ScratchDir dir_;
  std::vector<std::unique_ptr<SimLine>> lines_;
  std::unique_ptr<ChildProcess> gate_;
  uint16_t port_ = 0;
};

// Three roles: "boss" the admin, "ops" the operator (kOpsToken, as in kUsers) and "eye" the
// viewer.
const std::string kBossToken = "boss-3e81f0c2a9d74b56";
const std::string kEyeToken = "eye-b70d2c91e4f5a368";
inline const std::string kRoles =
    ", \"users\": [{\"name\": \"boss\", \"role\": \"admin\", \"token\": "
    "\"sha256:54c95b834eb60d4122001658a6c3ff3d46c0a9c982c8f94fa68d1daab8144823\"},"
    " {\"name\": \"ops\", \"token\": "
    "\"sha256:63a94088b8faaee5e4d4bdbab4e91047465d3f74843c5f835d2c77d07ab6c097\"},"
    " {\"name\": \"eye\", \"role\": \"viewer\", \"token\": "
    "\"sha256:2d47882c5cd76c33967b86535d45bacfdc6dd070fb29f413d0f9069b4bfb2002\"}]";
inline const Headers kBoss = {{"Authorization", "Bearer " + kBossToken}};
inline const Headers kOps = {{"Authorization", "Bearer " + kOpsToken}};
inline const Headers kEye = {{"Authorization", "Bearer " + kEyeToken}};

inline json::object hold(uint64_t camera, const std::string& move) {
  return json::object{{"camera", camera}, {"hold", move}};
}
inline json::object release(uint64_t camera) {
  return json::object{{"camera", camera}, {"release", true}};
}
inline std::string text(const json::object& m, const char* key) {
  const json::value* v = m.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : "";
}

}  // namespace gate_testing

#endif
