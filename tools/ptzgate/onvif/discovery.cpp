/*
 * Announces the cameras by WS-Discovery and answers the probes that look for them, over one UDP
 * socket. start() binds it, joins the multicast group, queues a Hello per target and begins a
 * receive loop; each datagram passes a rate limit and a parser before the targets it matches are
 * sent back as ProbeMatches. stop() sends a Bye per target before it closes the socket. The
 * messages of all kinds draw their numbers from one shared sequence. The asynchronous handlers
 * hold a bare `this`, so the object has to outlive the work it has started, and nothing here locks
 * its state.
 */
#include "ptzgate/onvif/discovery.h"

#include <boost/asio/ip/multicast.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "ptzgate/crypto.h"
#include "ptzgate/onvif/digest.h"
#include "ptzgate/onvif/soap_reply.h"

namespace ptzgate::onvif {
namespace {

namespace ip = boost::asio::ip;

constexpr const char* kTypes = "dn:NetworkVideoTransmitter tds:Device";

// Everything outside RFC 3986's unreserved characters becomes %XX, byte by byte: "Gate 1/2" gives
// "Gate%201%2F2". Encoding the slash keeps a camera's name a single segment, which the scope
// matching relies on.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A percent sign, two digits and the terminating null.
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

std::string headers(const std::string& action, const std::string& messageId,
                    const std::string& relatesTo, const std::string& to, const Sequence& sequence) {
  std::string out = fill(
      "<wsa:MessageID>{}</wsa:MessageID>"
      "<wsa:To>{}</wsa:To>"
      "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/{}</wsa:Action>",
      {messageId, to, action});
  // Hello and Bye answer no message and pass an empty `relatesTo`, which leaves the element out.
  if (!relatesTo.empty()) out += fill("<wsa:RelatesTo>{}</wsa:RelatesTo>", {relatesTo});
  out += fill("<d:AppSequence InstanceId=\"{}\" MessageNumber=\"{}\"/>",
              {std::to_string(sequence.instance), std::to_string(sequence.number)});
  return out;
}

std::string description(const Target& target, const std::string& host) {
  return fill(
      "<wsa:EndpointReference><wsa:Address>{}</wsa:Address></wsa:EndpointReference>"
      "<d:Types>{}</d:Types><d:Scopes>{}</d:Scopes><d:XAddrs>{}</d:XAddrs>"
      "<d:MetadataVersion>1</d:MetadataVersion>",
      {target.endpoint, kTypes, joined(target.scopes), deviceAddress(host, target.port)});
}

// The QNames of a Probe's Types, each resolved against the namespaces declared where it stands.
bool typesWanted(pugi::xml_node types) {
  // A Probe without Types asks for every kind of device. Otherwise one known name in the list is
  // enough, and a list of unknown names alone gets no answer.
  const std::string list = text(types);
  if (list.empty()) return true;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(" \t\r\n", at), list.size());
    const std::string qname = list.substr(at, end - at);
    at = list.find_first_not_of(" \t\r\n", end);
    if (at == std::string::npos) at = list.size();
    if (qname.empty()) continue;
    const auto colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
    const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    // The prefix is the client's own choice, so "dn:" proves nothing by itself: the namespace it
    // is bound to decides. A name without a colon is looked up under the empty prefix, the default
    // namespace.
    const std::string_view uri = namespaceOfPrefix(types, prefix);
    if ((local == "NetworkVideoTransmitter" && uri == ns::kNetworkVideo) ||
        (local == "Device" && uri == ns::kDeviceType))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> scopesOf(const std::string& name) {
  return {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/ptz",
          "onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/hardware/ptzgate",
          "onvif://www.onvif.org/name/" + percentEncoded(name)};
}

std::string deviceAddress(const std::string& host, uint16_t port) {
  // A colon marks an IPv6 address, which a URL needs in brackets to tell its colons from the one
  // before the port.
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) +
         "/onvif/device_service";
}

// Unlike the types, every scope the Probe lists must be met by some scope of the target; a Probe
// without scopes matches on its types alone. A wanted scope ending in "/type" matches
// ".../type/ptz", while one ending in "/type/pt" does not, as the next character is "z" and not a
// slash.
bool probeWants(const SoapRequest& probe, const Target& target) {
  if (!typesWanted(child(probe.operation(), "Types"))) return false;
  const std::string scopes = text(child(probe.operation(), "Scopes"));
  std::size_t at = 0;
  while (at < scopes.size()) {
    const std::size_t end = std::min(scopes.find_first_of(" \t\r\n", at), scopes.size());
    const std::string wanted = scopes.substr(at, end - at);
    // Moves to the next word, or to the end of the list when only blanks remain, which ends the
    // loop.
    at = scopes.find_first_not_of(" \t\r\n", end);
    if (at == std::string::npos) at = scopes.size();
    if (wanted.empty()) continue;
    bool found = false;
    for (const std::string& s : target.scopes) {
      // A prefix that ends at a segment's boundary, as RFC 3986 matching does.
      found = found || s == wanted ||
              (s.compare(0, wanted.size(), wanted) == 0 &&
               (wanted.back() == '/' || s[wanted.size()] == '/'));
    }
    if (!found) return false;
  }
  return true;
}

std::string probeMatch(const Target& target, const std::string& host, const std::string& messageId,
                       const std::string& relatesTo, const Sequence& sequence) {
  return envelope(
      "<d:ProbeMatches><d:ProbeMatch>" + description(target, host) +
          "</d:ProbeMatch></d:ProbeMatches>",
      headers("ProbeMatches", messageId, relatesTo,
              "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous", sequence));
}

std::string hello(const Target& target, const std::string& host, const std::string& messageId,
                  const Sequence& sequence) {
  return envelope(
      "<d:Hello>" + description(target, host) + "</d:Hello>",
      headers("Hello", messageId, "", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", sequence));
}

std::string bye(const Target& target, const std::string& messageId, const Sequence& sequence) {
  return envelope(
      fill("<d:Bye><wsa:EndpointReference><wsa:Address>{}</wsa:Address>"
           "</wsa:EndpointReference></d:Bye>",
           {target.endpoint}),
      headers("Bye", messageId, "", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", sequence));
}

std::string newMessageId() {
  unsigned char u[16] = {};
  if (!randomBytes(u, sizeof u)) {
    // Unique enough within this process when the generator fails: the clock.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < 8; ++i) u[i] = static_cast<unsigned char>(now >> (8 * i));
  }
  // These two lines set the version (4, random) and variant bits of a UUID. They must come after
  // the bytes are filled, or the random data would overwrite them.
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
  const std::string hex = hexOf(std::string_view(reinterpret_cast<const char*>(u), 16));
  // Cuts the 32 hex digits into the groups of 8, 4, 4, 4 and 12 that a UUID is written in.
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

Discovery::Discovery(boost::asio::io_context& io, std::vector<Target> targets, std::string host,
                     uint16_t port)
    : io_(io), targets_(std::move(targets)), host_(std::move(host)), port_(port), socket_(io) {
  // The instance changes at each start, as WS-Discovery asks of a service that restarts.
  sequence_.instance =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
}

Discovery::~Discovery() {
  boost::system::error_code ec;
  socket_.close(ec);
}

// Asks the socket and not `port_`, so a gateway set to port 0 learns the port the system chose.
uint16_t Discovery::port() const {
  boost::system::error_code ec;
  return socket_.local_endpoint(ec).port();
}

// The options have to be set between open and bind, since address reuse has no effect on a port
// already bound; each step runs only if those before it succeeded, so `ec` holds the first error.
// A false return comes before any message is sent or any receive is started.
bool Discovery::start(std::string& error) {
  boost::system::error_code ec;
  const ip::address own = ip::make_address(host_, ec);
  if (ec || !own.is_v4()) {
    error = "discovery: " + host_ + " is not an IPv4 address (WS-Discovery's group is IPv4)";
    return false;
  }
  socket_.open(ip::udp::v4(), ec);
  // Other WS-Discovery services on this host share the port for the group's datagrams.
  if (!ec) socket_.set_option(ip::udp::socket::reuse_address(true), ec);
  if (!ec) socket_.bind(ip::udp::endpoint(ip::address_v4::any(), port_), ec);
  if (ec) {
    error = "discovery: UDP port " + std::to_string(port_) + ": " + ec.message();
    return false;
  }
  // A loopback gateway answers unicast probes only: the group has no member on loopback.
  if (!own.is_loopback()) {
    socket_.set_option(ip::multicast::join_group(ip::make_address_v4(kGroup), own.to_v4()), ec);
    if (ec) {
      error = std::string("discovery: joining ") + kGroup + ": " + ec.message();
      return false;
    }
  }
  std::vector<std::string> hellos;
  for (const Target& t : targets_) {
    // Numbers rise before use, so the first message of an instance carries one more than the
    // initial value, and each later Hello, Bye or ProbeMatch a higher one.
    ++sequence_.number;
    // The address the group is reached from: the one the other hosts there can use.
    hellos.push_back(hello(t, hostFor(ip::udp::endpoint(ip::make_address_v4(kGroup), kPort)),
                           newMessageId(), sequence_));
  }
  sendToGroup(std::move(hellos), [] {});
  receive();
  return true;
}

// `done` may run before this returns, when the socket is not open or there is nothing to send;
// otherwise it runs from the last send's handler. `stopping_` keeps the receive loop from starting
// again meanwhile, and the socket stays open until the Byes have gone out.
void Discovery::stop(std::function<void()> done) {
  stopping_ = true;
  if (!socket_.is_open()) {
    done();
    return;
  }
  std::vector<std::string> byes;
  for (const Target& t : targets_) {
    ++sequence_.number;
    byes.push_back(bye(t, newMessageId(), sequence_));
  }
  sendToGroup(std::move(byes), [this, done = std::move(done)] {
    boost::system::error_code ec;
    socket_.close(ec);
    done();
  });
}

// Sends the messages one after another, each from the completion of the one before. A failed send
// is passed over, so one error does not hold back the rest or `done`. A loopback gateway sends
// nothing to the group and gets its `done` at once.
void Discovery::sendToGroup(std::vector<std::string> messages, std::function<void()> done) {
  boost::system::error_code ec;
  const ip::address own = ip::make_address(host_, ec);
  if (ec || own.is_loopback() || messages.empty()) {
    done();
    return;
  }
  // Queue, position and function are shared because they must outlast this call: the socket reads
  // the message's bytes until its send completes.
  auto queue = std::make_shared<std::vector<std::string>>(std::move(messages));
  auto index = std::make_shared<std::size_t>(0);
  auto next = std::make_shared<std::function<void()>>();
  const ip::udp::endpoint group(ip::make_address_v4(kGroup), kPort);
  *next = [this, queue, index, next, group, done] {
    if (*index >= queue->size()) {
      done();
      *next = nullptr;  // the cycle through `next` ends here
      return;
    }
    const std::string& m = (*queue)[(*index)++];
    socket_.async_send_to(boost::asio::buffer(m), group,
                          [next](const boost::system::error_code&, std::size_t) {
                            if (*next) (*next)();
                          });
  };
  (*next)();
}

// A gateway bound to a certain address always names that one. Only when it listens on the
// unspecified address, which no client could connect to, is the answer worked out for the peer, so
// probers on two networks can each get an address of their own side.
std::string Discovery::hostFor(const ip::udp::endpoint& peer) const {
  boost::system::error_code ec;
  const ip::address own = ip::make_address(host_, ec);
  if (ec || !own.is_unspecified() || peer.address().is_unspecified()) return host_;
  // The address the routing table would send to the prober from: the one it can reach.
  ip::udp::socket probe(io_);
  // Connecting a UDP socket sends no datagram; it only makes the system pick a route and with it a
  // local address.
  probe.connect(peer, ec);
  if (ec) return host_;
  const auto local = probe.local_endpoint(ec);
  return ec ? host_ : local.address().to_string();
}

// One receive is pending at a time, because `buffer_` and `peer_` are shared by all of them.
// answer() must be done with both before receive() is called again and lets the next datagram
// overwrite them.
void Discovery::receive() {
  socket_.async_receive_from(boost::asio::buffer(buffer_), peer_,
                             [this](const boost::system::error_code& ec, std::size_t size) {
                               if (ec || stopping_) return;
                               answer(size);
                               receive();
                             });
}

void Discovery::answer(std::size_t size) {
  // A probe is small and its answer a datagram per camera: a sender that forges its address could
  // have the gateway flood another host. A few probes a second are answered, the rest dropped.
  const auto now = std::chrono::steady_clock::now();
  // The seconds are fixed windows that open with the first datagram after the last one ran out,
  // not a sliding average. Datagrams over the limit are dropped before the XML is parsed, which
  // saves that work too.
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    answered_ = 0;
  }
  if (answered_ >= kProbesPerSecond) return;
  const SoapRequest::Result read = SoapRequest::read(std::string_view(buffer_.data(), size));
  // Anything but a Probe (another service's Hello, a stray datagram) goes unanswered.
  if (!read.request || read.request->name() != "Probe" ||
      read.request->nameSpace() != ns::kDiscovery)
    return;
  // Counted once per Probe, however many targets match, and also when none does; other datagrams
  // do not use up the allowance.
  ++answered_;
  const std::string relatesTo = read.request->addressing("MessageID");
  // Worked out once for all targets, since it depends only on the sender.
  const std::string host = hostFor(peer_);
  for (const Target& t : targets_) {
    if (!probeWants(*read.request, t)) continue;
    ++sequence_.number;
    auto message =
        std::make_shared<std::string>(probeMatch(t, host, newMessageId(), relatesTo, sequence_));
    // The handler does nothing but hold `message`, which keeps the text alive until the send
    // completes.
    socket_.async_send_to(boost::asio::buffer(*message), peer_,
                          [message](const boost::system::error_code&, std::size_t) {});
  }
}

}  // namespace ptzgate::onvif
