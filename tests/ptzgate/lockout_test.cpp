// The gateway against someone who can reach its port but has no token: holding every connection
// open, guessing tokens, or sending requests that a proxy in front might read otherwise. The
// operator must still stop the camera, judged by the frames the simulated camera received.
#include <thread>

#include "connection_hog.h"
#include "gate_fixture.h"

namespace gate_testing {
namespace {


TEST_F(GateTest, StrangersHoldingEveryConnectionNeverKeepTheOperatorsStopOut) {
  ASSERT_TRUE(startGate(", \"hold_ms\": 20000" + kUsers));
  ASSERT_EQ(command(port_, 1, "left", kOps).status, 200);
  ASSERT_TRUE(line(0).waitFor(kLeft1));
  // More than the gateway's whole bound of connections, from the operator's own address.
  tools_testing::ConnectionHog hog(port_, 2200);
  // The operator's stop over a new connection, and a new WebSocket's hold and release, whatever
  // the strangers do.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(command(port_, 1, "stop", kOps).status, 200) << round;
    EXPECT_TRUE(line(0).waitFor(kStop1)) << round;
    WsClient ws;
    ASSERT_TRUE(ws.connect(port_, kOps)) << round;
    ws.send(hold(1, "left"));
    EXPECT_TRUE(line(0).waitFor(kLeft1)) << round;
    ws.send(release(1));
    EXPECT_TRUE(line(0).waitFor(kStop1)) << round;
  }
  EXPECT_GT(hog.reopened(), 0u);  // the gateway did close strangers to make room
}

TEST_F(GateTest, WrongTokensAreBoundedPerPeerAndEachRefusalIsLoggedWithoutTheToken) {
  ASSERT_TRUE(startGate(kUsers));
  // Authenticated before the guessing starts: it goes on working throughout.
  WsClient operatorWs;
  ASSERT_TRUE(operatorWs.connect(port_, kOps));
  int wrong = 0;
  HttpResult refused;
  for (int i = 0; i < 100 && refused.status == 0; ++i) {
    HttpResult r =
        i % 2 ? request(port_, http::verb::get, "/api/v1/cameras", "",
                        {{"Authorization", "Bearer guess-" + std::to_string(i)}})
              : request(port_, http::verb::post, "/api/v1/login",
                        "{\"user\": \"mallory\", \"token\": \"guess-" + std::to_string(i) + "\"}");
    if (r.status == 401) {
      ++wrong;
      EXPECT_EQ(r.headers["WWW-Authenticate"], "Bearer");
    } else {
      refused = r;
    }
  }
  EXPECT_EQ(wrong, 10);
  ASSERT_EQ(refused.status, 429);
  const int retryAfter = std::stoi(refused.headers["Retry-After"]);
  EXPECT_GE(retryAfter, 1);
  // Over the bound the answer tells no right token from a wrong one; the connection that had
  // already shown its token goes on.
  EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", kOps).status, 429);
  operatorWs.send(hold(1, "right"));
  EXPECT_TRUE(line(0).waitFor(kRight1));
  operatorWs.send(release(1));
  EXPECT_TRUE(line(0).waitFor(kStop1));
  // The operator shares the guesser's address: a stop with the right token is still carried
  // out, under the same answer; with a wrong one it is not. (A move that runs its 10 s, not a
  // hold that its deadman would end.)
  operatorWs.send(json::object{{"camera", 1}, {"command", "right"}});
  EXPECT_TRUE(line(0).waitFor(kRight1));
  const int guessed = command(port_, 1, "stop", {{"Authorization", "Bearer guess-stop"}}).status;
  EXPECT_TRUE(guessed == 429 || guessed == 401) << guessed;
  EXPECT_FALSE(line(0).waitFor(kStop1, 500ms));
  // Over the bound again (a try comes back each second): then the operator's stop.
  while (request(port_, http::verb::get, "/api/v1/cameras", "",
                 {{"Authorization", "Bearer guess-again"}})
             .status == 401) {
  }
  EXPECT_EQ(command(port_, 1, "stop", kOps).status, 429);
  EXPECT_TRUE(line(0).waitFor(kStop1, 3000ms)) << "the move was not stopped";
  // Once the wait is over the right token is taken again.
  const auto deadline = Clock::now() + std::chrono::seconds(retryAfter) + 5s;
  int status = 0;
  while (status != 200 && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    status = request(port_, http::verb::get, "/api/v1/cameras", "", kOps).status;
  }
  EXPECT_EQ(status, 200);

  gate_->signal(SIGTERM);
  ASSERT_TRUE(gate_->wait(10000ms));
  const std::string log = gate_->errors();
  EXPECT_NE(log.find("login refused from 127.0.0.1 for user 'mallory'\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Bearer token refused from 127.0.0.1 on GET '/api/v1/cameras'\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("unchecked: too many wrong tokens"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess-"), std::string::npos) << log;
  EXPECT_EQ(log.find(kOpsToken), std::string::npos) << log;
}

// What a raw request gets: the status, 0 when none came.
int rawStatus(uint16_t port, const std::string& text) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return 0;
  boundReads(socket, 10000ms);
  net::write(socket, net::buffer(text), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  return ec ? 0 : static_cast<int>(res.result_int());
}

TEST_F(GateTest, RequestsAProxyMightReadOtherwiseAreRefused) {
  ASSERT_TRUE(startGate(kUsers));
  const std::string auth = "Authorization: Bearer " + kOpsToken + "\r\n";
  const std::string goTo = "{\"command\":\"goto 5\"}";  // 0x14 bytes
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\n" + auth + "\r\n", 200},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\nauthorization: bEaReR " + kOpsToken + "\r\n\r\n",
       200},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\n" + auth + "X-Note: a\r\n b\r\n\r\n", 400},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\n" + auth + "X-Note: a\r\n\tb\r\n\r\n", 400},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\n" + auth + "Transfer-Encoding: gzip\r\n\r\n",
       400},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\n" + auth +
           "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       400},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: h\r\n" + auth +
           "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"POST /api/v1/cameras/1/commands HTTP/1.1\r\nHost: h\r\n" + auth +
           "Transfer-Encoding: chunked\r\n\r\n14\r\n" + goTo + "\r\n0\r\n\r\n",
       200},
  };
  for (const Case& c : cases) EXPECT_EQ(rawStatus(port_, c.request), c.status) << c.request;
  EXPECT_TRUE(line(0).waitFor("FF 01 00 07 00 05 0D"));
}

TEST_F(GateTest, OnlyALoopbackNameWithAtMostAPortIsLoopback) {
  ASSERT_TRUE(startGate());
  for (const auto& [host, status] :
       std::vector<std::pair<std::string, int>>{{"[::1]", 200},
                                                {"[::1]:8080", 200},
                                                {"127.0.0.1:1", 200},
                                                {"localhost", 200},
                                                {"[::1]evil", 403},
                                                {"[::1].evil.example", 403},
                                                {"[::1", 403}}) {
    EXPECT_EQ(request(port_, http::verb::get, "/api/v1/cameras", "", {{"Host", host}}).status,
              status)
        << host;
  }
}

}  // namespace
}  // namespace gate_testing
