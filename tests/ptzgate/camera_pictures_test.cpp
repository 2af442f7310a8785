// The snapshot fetch as an encoder meets it, against a stand-in encoder on loopback that gives
// one canned answer a connection: the credentials sent, a JPEG passed on, and the bounds (no
// JPEG, too large, too slow) as the errors the page gets; pages asking at once share one fetch,
// a gateway that closes gives up what is on its way, and a reload keeps or moves what waits.
#include "ptzgate/camera_pictures.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using ptzgate::CameraPictures;
using ptzgate::Snapshot;

// Accepts connections, reads each request's head and answers `reply` (or nothing when empty).
class Encoder {
 public:
  Encoder(net::io_context& io, std::string reply)
      : acceptor_(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
        reply_(std::move(reply)) {
    accept();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> requests;
  int connections = 0;

 private:
  struct Peer {
    explicit Peer(const net::any_io_executor& executor) : socket(executor) {}
    tcp::socket socket;
    std::string in;
  };
  void accept() {
    auto peer = std::make_shared<Peer>(acceptor_.get_executor());
    acceptor_.async_accept(peer->socket, [this, peer](boost::system::error_code ec) {
      if (ec) return;
      ++connections;
      peers_.push_back(peer);
      net::async_read_until(peer->socket, net::dynamic_buffer(peer->in), "\r\n\r\n",
                            [this, peer](boost::system::error_code ec, std::size_t) {
                              if (ec) return;
                              requests.push_back(peer->in);
                              if (reply_.empty()) return;  // holds the connection, says nothing
                              net::async_write(peer->socket, net::buffer(reply_),
                                               [peer](boost::system::error_code, std::size_t) {
                                                 boost::system::error_code ignored;
                                                 peer->socket.shutdown(tcp::socket::shutdown_both,
                                                                       ignored);
                                               });
                            });
      accept();
    });
  }
  tcp::acceptor acceptor_;
  std::string reply_;
  std::vector<std::shared_ptr<Peer>> peers_;
};

std::string answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "picture";

ptzgate::Config configFor(const std::string& snapshot) {
  ptzgate::Config config;
  ptzgate::CameraConfig camera;
  camera.id = 1;
  camera.snapshot = snapshot;
  config.lines.push_back(ptzgate::LineConfig{"/dev/null", {camera}});
  return config;
}

// Runs the loop until `n` answers have come, within a generous bound.
void runFor(net::io_context& io, const std::vector<Snapshot>& got, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
}

TEST(CameraPictures, TheEncodersAnswerIsJudgedAndItsCredentialsGoOnlyToIt) {
  struct Case {
    const char* what;
    std::string reply;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"a JPEG", answer("200 OK", kJpeg), 200, ""},
      {"a login page", answer("200 OK", "<script>alert(1)</script>"), 502, "not a JPEG"},
      {"a refusal", answer("401 Unauthorized", ""), 502, "answered 401"},
      {"more than 4 MB", answer("200 OK", kJpeg + std::string(CameraPictures::kMaxBytes, 'x')), 502,
       "larger than 4 MB"},
      {"nothing at all", "", 504, "within 3 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net::io_context io;
    Encoder encoder(io, c.reply);
    CameraPictures pictures(io, configFor("http://cam:pa%20ss@127.0.0.1:" +
                                          std::to_string(encoder.port()) + "/snap.jpg?ch=1"));
    ASSERT_TRUE(pictures.hasSnapshot(1));
    std::vector<Snapshot> got;
    const auto started = std::chrono::steady_clock::now();
    pictures.fetch(1, [&](const Snapshot& s) { got.push_back(s); });
    runFor(io, got, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
    EXPECT_NE(got[0].error.find(c.says), std::string::npos) << got[0].error;
    if (c.status == 200) {
      EXPECT_EQ(got[0].jpeg, kJpeg);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(encoder.requests.size(), 1u);
    const std::string& request = encoder.requests[0];
    EXPECT_EQ(request.rfind("GET /snap.jpg?ch=1 HTTP/1.1\r\n", 0), 0u) << request;
    // "cam:pa ss" in Base64.
    EXPECT_NE(request.find("Authorization: Basic Y2FtOnBhIHNz\r\n"), std::string::npos) << request;
  }
}

TEST(CameraPictures, PagesAskingAtOnceShareOneFetchAndAFreshPictureIsGivenAgain) {
  net::io_context io;
  Encoder encoder(io, answer("200 OK", kJpeg));
  CameraPictures pictures(
      io, configFor("http://127.0.0.1:" + std::to_string(encoder.port()) + "/snap.jpg"));
  std::vector<Snapshot> got;
  for (int i = 0; i < 5; ++i) pictures.fetch(1, [&](const Snapshot& s) { got.push_back(s); });
  runFor(io, got, 5);
  ASSERT_EQ(got.size(), 5u);
  pictures.fetch(1, [&](const Snapshot& s) { got.push_back(s); });
  ASSERT_EQ(got.size(), 6u);  // at once, from what came
  for (const Snapshot& s : got) EXPECT_EQ(s.jpeg, kJpeg);
  EXPECT_EQ(encoder.connections, 1);
  EXPECT_NE(encoder.requests[0].find("Host: 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(encoder.requests[0].find("Authorization"), std::string::npos);
}

TEST(CameraPictures, ACameraWithoutASnapshotIsAnsweredAtOnceAndCancelDropsWhatWaits) {
  net::io_context io;
  Encoder silent(io, "");
  CameraPictures pictures(
      io, configFor("http://127.0.0.1:" + std::to_string(silent.port()) + "/snap.jpg"));
  std::vector<Snapshot> got;
  pictures.fetch(7, [&](const Snapshot& s) { got.push_back(s); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 404);
  auto held = std::make_shared<int>(0);
  pictures.fetch(1, [&, held](const Snapshot& s) { got.push_back(s); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (silent.requests.empty() && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(silent.requests.size(), 1u);
  pictures.cancel();
  EXPECT_EQ(held.use_count(), 1);  // what waited is gone, unanswered
  io.restart();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.size(), 1u);
}

// Until the encoder has asked for the `n`th request, within a generous bound.
void runUntilAsked(net::io_context& io, const Encoder& encoder, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (encoder.requests.size() < n && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
}

TEST(CameraPictures, AReloadMovesAWaitingFetchToTheNewURLOrAnswersItWhenTheSnapshotIsGone) {
  net::io_context io;
  Encoder silent(io, "");
  Encoder answering(io, answer("200 OK", kJpeg));
  const std::string stuck = "http://127.0.0.1:" + std::to_string(silent.port()) + "/snap.jpg";
  CameraPictures pictures(io, configFor(stuck));
  std::vector<Snapshot> got;
  pictures.fetch(1, [&](const Snapshot& s) { got.push_back(s); });
  runUntilAsked(io, silent, 1);
  ASSERT_EQ(silent.requests.size(), 1u);
  // The same URL: the fetch goes on.
  pictures.reconfigure(configFor(stuck));
  EXPECT_TRUE(got.empty());
  pictures.reconfigure(
      configFor("http://127.0.0.1:" + std::to_string(answering.port()) + "/snap.jpg"));
  runFor(io, got, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].jpeg, kJpeg);
  EXPECT_EQ(silent.requests.size(), 1u);

  pictures.reconfigure(configFor(stuck));
  pictures.fetch(1, [&](const Snapshot& s) { got.push_back(s); });
  runUntilAsked(io, silent, 2);
  pictures.reconfigure(configFor(""));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, 404);
  EXPECT_FALSE(pictures.hasSnapshot(1));
}

}  // namespace
