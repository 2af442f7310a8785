// WS-Discovery (2005/04 over WS-Addressing 2004/08, SOAP 1.2 on UDP 3702): the messages, as pure
// functions, and the responder on the loop. Each camera is its own target service: a Probe that
// asks for what an ONVIF camera is (no Types, NetworkVideoTransmitter or Device) gets one
// ProbeMatch datagram per camera, sent to the probe's sender; each camera says Hello at start
// and Bye at the end, to the multicast group.
#ifndef TOOLS_PTZGATE_ONVIF_DISCOVERY_H
#define TOOLS_PTZGATE_ONVIF_DISCOVERY_H

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ptzgate/onvif/soap.h"

namespace ptzgate::onvif {

// What discovery says of one camera.
struct Target {
  std::string endpoint;  // urn:uuid:...
  uint16_t port = 0;     // of its device service
  std::vector<std::string> scopes;
};

// The scopes of a camera named `name`: Profile S, a PTZ video encoder, its name percent-encoded.
std::vector<std::string> scopesOf(const std::string& name);
// "http://HOST:PORT/onvif/device_service" (an IPv6 host in brackets).
std::string deviceAddress(const std::string& host, uint16_t port);

// Whether a Probe asks for cameras like these: its Types (empty, or NetworkVideoTransmitter or
// Device in their ONVIF namespaces) and its Scopes (each a prefix of one of the target's).
bool probeWants(const SoapRequest& probe, const Target& target);

// The messages. `messageId` is the new message's own urn:uuid, `relatesTo` the Probe's MessageID.
struct Sequence {
  uint64_t instance = 0;
  uint64_t number = 0;
};
std::string probeMatch(const Target& target, const std::string& host, const std::string& messageId,
                       const std::string& relatesTo, const Sequence& sequence);
std::string hello(const Target& target, const std::string& host, const std::string& messageId,
                  const Sequence& sequence);
std::string bye(const Target& target, const std::string& messageId, const Sequence& sequence);

// A fresh "urn:uuid:..." from the system's generator.
std::string newMessageId();

class Discovery {
 public:
  static constexpr uint16_t kPort = 3702;
  static constexpr const char* kGroup = "239.255.255.250";
  // Probes answered in a second at most: enough for every client on a network looking at once.
  static constexpr unsigned kProbesPerSecond = 20;

  // `host`: the address the cameras' services listen on; when it is unspecified (0.0.0.0), each
  // ProbeMatch names the address this host reaches the prober from.
  Discovery(boost::asio::io_context& io, std::vector<Target> targets, std::string host,
            uint16_t port = kPort);
  ~Discovery();

  // Binds and joins the group; false with `error` when the port cannot be had. Sends the Hellos.
  bool start(std::string& error);
  // Sends the Byes, then closes; `done` runs when they are out (or could not go).
  void stop(std::function<void()> done);
  uint16_t port() const;

 private:
  void receive();
  void answer(std::size_t size);
  std::string hostFor(const boost::asio::ip::udp::endpoint& peer) const;
  void sendToGroup(std::vector<std::string> messages, std::function<void()> done);

  boost::asio::io_context& io_;
  std::vector<Target> targets_;
  std::string host_;
  uint16_t port_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint peer_;
  std::array<char, 65536> buffer_{};
  Sequence sequence_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point windowStart_{};
  unsigned answered_ = 0;
};

}  // namespace ptzgate::onvif

#endif
