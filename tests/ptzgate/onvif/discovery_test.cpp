// WS-Discovery: which probes a camera answers, what its messages say, and the responder on a
// real UDP socket.
#include "ptzgate/onvif/discovery.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ptzgate::onvif {
namespace {

namespace ip = boost::asio::ip;

// Puts WS-Discovery probes to the matching rule alone, reads a composed answer back, then sends a
// probe over loopback UDP and collects the replies. This helper leaves Types or Scopes empty when
// given nothing, and extraNs adds namespace declarations so that a row can choose its own prefix.
// The message id is fixed because the socket test expects it back in RelatesTo. That test runs
// responder, prober and time limit on one io_context, so their handlers take turns on a single
// thread.
std::string probe(const std::string& types, const std::string& scopes = "",
                  const std::string& extraNs = "") {
  return "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"" +
         extraNs +
         "><Header><wsa:MessageID xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
         "urn:uuid:0f1e2d3c-0000-4000-8000-000000000001</wsa:MessageID></Header><Body>"
         "<Probe xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><Types>" +
         types + "</Types><Scopes>" + scopes + "</Scopes></Probe></Body></Envelope>";
}

// The name holds a space and a slash, which must appear in the scope as %20 and %2F; a bare slash
// would split the name into two path segments.
Target camera() { return Target{"urn:uuid:1", 8001, scopesOf("north gate/1")}; }

TEST(Discovery, AnswersProbesForCamerasOnly) {
  // Types are compared by namespace and not by prefix: x: counts when bound to ONVIF's network
  // namespace and fails when bound to urn:other. Scopes match by whole path segments, so .../type
  // covers .../type/ptz but .../ty does not. All the scopes asked for must match, which is why the
  // last row fails although type/ptz alone would pass.
  const struct {
    std::string body;
    bool wanted;
  } cases[] = {
      {probe(""), true},
      {probe("dn:NetworkVideoTransmitter"), true},
      {probe("tds:Device"), true},
      {probe("x:NetworkVideoTransmitter", "",
             " xmlns:x=\"http://www.onvif.org/ver10/network/wsdl\""),
       true},
      {probe("x:NetworkVideoTransmitter", "", " xmlns:x=\"urn:other\""), false},
      {probe("dn:Printer"), false},
      {probe("", "onvif://www.onvif.org/type/ptz"), true},
      {probe("", "onvif://www.onvif.org/name/north%20gate%2F1"), true},
      {probe("", "onvif://www.onvif.org/type"), true},
      {probe("", "onvif://www.onvif.org/ty"), false},
      {probe("", "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/location/x"), false},
  };
  for (const auto& c : cases) {
    const auto read = SoapRequest::read(c.body);
    ASSERT_TRUE(read.request) << read.why;
    EXPECT_EQ(probeWants(*read.request, camera()), c.wanted) << c.body;
  }
}

TEST(Discovery, AProbeMatchNamesTheCameraAndTheProbe) {
  const std::string m =
      probeMatch(camera(), "192.0.2.5", "urn:uuid:2", "urn:uuid:probe<&>", {7, 3});
  const auto read = SoapRequest::read(m);
  ASSERT_TRUE(read.request) << read.why;
  EXPECT_EQ(read.request->addressing("RelatesTo"), "urn:uuid:probe<&>");
  const pugi::xml_node match = child(read.request->operation(), "ProbeMatch");
  EXPECT_EQ(text(child(child(match, "EndpointReference"), "Address")), "urn:uuid:1");
  // The address joins the host passed to probeMatch with the camera's own port, 8001.
  EXPECT_EQ(text(child(match, "XAddrs")), "http://192.0.2.5:8001/onvif/device_service");
  const std::string scopes = text(child(match, "Scopes"));
  for (const char* s : {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/ptz",
                        "onvif://www.onvif.org/name/north%20gate%2F1"})
    EXPECT_NE(scopes.find(s), std::string::npos) << scopes;
  EXPECT_EQ(text(child(match, "Types")), "dn:NetworkVideoTransmitter tds:Device");
  EXPECT_EQ(text(child(match, "MetadataVersion")), "1");
}

TEST(Discovery, TheResponderSendsOneMatchPerCameraToTheProber) {
  boost::asio::io_context io;
  Discovery d(io, {camera(), Target{"urn:uuid:2", 8002, scopesOf("south")}}, "127.0.0.1", 0);
  std::string error;
  ASSERT_TRUE(d.start(error)) << error;

  // Port 0 lets the system pick a free port, so the test cannot collide with a socket already in
  // use.
  ip::udp::socket prober(io, ip::udp::endpoint(ip::make_address("127.0.0.1"), 0));
  const std::string request = probe("dn:NetworkVideoTransmitter");
  // Sent only after start(), when d.port() can be asked. The datagram waits in the responder's
  // socket until io.run() below handles it.
  prober.send_to(boost::asio::buffer(request),
                 ip::udp::endpoint(ip::make_address("127.0.0.1"), d.port()));
  std::vector<std::string> got;
  std::array<char, 65536> buffer;
  ip::udp::endpoint from;
  // Each receive starts the next one until two answers are in, then stops the loop. The lambdas
  // capture by reference, so the function, buffer and sender address must outlive io.run(). An
  // answer is copied out before the buffer is used again.
  std::function<void()> receive = [&] {
    prober.async_receive_from(boost::asio::buffer(buffer), from,
                              [&](const boost::system::error_code& ec, std::size_t n) {
                                if (ec) return;
                                got.emplace_back(buffer.data(), n);
                                if (got.size() < 2)
                                  receive();
                                else
                                  io.stop();
                              });
  };
  receive();
  // Without this limit a missing answer would leave the receive pending and io.run() would not
  // return. After ten seconds the loop stops and the size check fails instead.
  boost::asio::steady_timer bound(io, std::chrono::seconds(10));
  bound.async_wait([&](const boost::system::error_code&) { io.stop(); });
  io.run();
  ASSERT_EQ(got.size(), 2u);
  // A set, because the answers may arrive in either order. Two answers for the same camera would
  // collapse into one entry and fail the comparison.
  std::set<std::string> endpoints;
  for (const std::string& g : got) {
    const auto read = SoapRequest::read(g);
    ASSERT_TRUE(read.request) << read.why;
    EXPECT_EQ(read.request->addressing("RelatesTo"),
              "urn:uuid:0f1e2d3c-0000-4000-8000-000000000001");
    endpoints.insert(text(child(
        child(child(read.request->operation(), "ProbeMatch"), "EndpointReference"), "Address")));
  }
  EXPECT_EQ(endpoints, (std::set<std::string>{"urn:uuid:1", "urn:uuid:2"}));
}

}  // namespace
}  // namespace ptzgate::onvif
