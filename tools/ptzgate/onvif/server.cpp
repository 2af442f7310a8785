/*
 * Serves each camera that has ONVIF settings as an HTTP device on its own port. An accepted socket
 * becomes a connection object, which reads one request at a time and hands it to the server;
 * answer() filters by method and host, parses the SOAP body, checks credentials and passes the
 * call to the camera's device, and the connection writes the reply. The server keeps a set of
 * plain pointers to live connections, which take themselves out as they are destroyed. start()
 * opens the ports before discovery announces them; close() reports back once the set is empty and
 * discovery has finished.
 */
#include "ptzgate/onvif/server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstdio>

#include "ptzgate/auth.h"
#include "ptzgate/file_trust.h"
#include "ptzgate/log.h"
#include "ptzgate/onvif/identity.h"
#include "ptzgate/onvif/soap_reply.h"

namespace ptzgate::onvif {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// One client's socket. Nothing but the handler of the pending operation owns the object, through
// self: when a handler returns without starting another operation, the object is destroyed and its
// destructor tells the server.
class OnvifConnection : public std::enable_shared_from_this<OnvifConnection> {
 public:
  OnvifConnection(OnvifServer& server, OnvifServer::DeviceEntry& device, tcp::socket socket)
      : server_(server), device_(device), stream_(std::move(socket)) {}
  ~OnvifConnection() { server_.closed(this); }

  void start() {
    // A connection the server turns down was never put in its set, so the erase in closed() finds
    // nothing to remove.
    if (!server_.opened(this)) {
      shut();
      return;
    }
    boost::system::error_code ec;
    // Both ends are read now because a closed socket can no longer name them, and answer() needs
    // them for log lines and addresses.
    peer_ = stream_.socket().remote_endpoint(ec);
    local_ = stream_.socket().local_endpoint(ec);
    read();
  }

  // May be called more than once, and by the server's close() as well: errors are ignored because
  // the socket may be closed already. Closing it cancels the pending operation, whose handler then
  // lets go of the object.
  void shut() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  void read() {
    // A parser serves one message only, so each request gets a new one. buffer_ is kept, since it
    // may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits().headerBytes));
    parser_->body_limit(server_.limits().bodyBytes);
    // One deadline for the whole request, which on a kept connection includes the wait for the
    // client to begin it.
    stream_.expires_after(server_.limits().requestTime);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // Said as soon as the length is known: nothing of the body is read or kept.
      OnvifServer::Response res{ec == http::error::body_limit
                                    ? http::status::payload_too_large
                                    : http::status::request_header_fields_too_large,
                                11};
      res.set(http::field::content_type, "application/soap+xml; charset=utf-8");
      res.body() = fault("Sender", "ter:InvalidArgVal", "",
                         ec == http::error::body_limit ? "the request's body is too large"
                                                       : "the request's header is too large");
      // The rest of the refused request is still in the stream and would be read as a new one, so
      // the connection must end; this also makes respond() take the draining path.
      res.keep_alive(false);
      respond(std::move(res));
      return;
    }
    if (ec) {
      shut();
      return;
    }
    respond(server_.answer(device_, parser_->get(), peer_, local_));
  }

  void respond(OnvifServer::Response res) {
    res.prepare_payload();
    // The write refers to the response until it completes, so it is moved into the object, which
    // self keeps alive for that long.
    response_ = std::move(res);
    stream_.expires_after(server_.limits().requestTime);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->shut();
                          return;
                        }
                        if (!self->response_.keep_alive()) {
                          self->drainThenShut();
                          return;
                        }
                        self->read();
                      });
  }

  // After a reply that ends the connection while the client may still be sending (a body too
  // large): our side is closed for sending, and what still arrives is read and dropped for a
  // moment, so that the client reads the reply instead of a reset.
  void drainThenShut() {
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once, not in drain(): the limit is for the draining as a whole, so a client that keeps
    // sending cannot prolong it. When it expires the read fails and the connection is shut.
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(boost::asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                self->shut();
                                return;
                              }
                              self->drain();
                            });
  }

  static constexpr std::chrono::seconds kDrainTime{2};

  // Used up to the destructor, so the server has to outlive its connections: close() calls back
  // only after the last one is gone.
  OnvifServer& server_;
  OnvifServer::DeviceEntry& device_;
  std::array<char, 4096> discard_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  OnvifServer::Response response_;
  tcp::endpoint peer_;
  tcp::endpoint local_;
};

namespace {

// A value from a client in a log line, unable to steer a terminal or forge a line.
std::string shown(std::string_view text) {
  std::string out;
  // At most 64 bytes are looked at, and the quote is escaped as well because it ends the value: a
  // newline becomes \x0A, a quote \x27. A longer text ends in dots.
  for (const unsigned char c : text.substr(0, 64)) {
    if (c < 0x20 || c == 0x7F || c == '\'') {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return "'" + out + (text.size() > 64 ? "...'" : "'");
}

std::string endpointText(const tcp::endpoint& e) {
  const std::string a = e.address().to_string();
  return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

// A Host header fit to build addresses from: a name or address and a port, nothing else.
bool plainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']')
      return false;
  return true;
}

bool hostIsLoopback(std::string_view host) {
  std::string name(host);
  if (!name.empty() && name.front() == '[') {
    name = name.substr(1, name.find(']') - 1);
  } else if (name.find(':') != name.rfind(':')) {
    // A bare IPv6 address, no port.
  } else {
    name = name.substr(0, name.rfind(':'));
  }
  if (name == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(name, ec);
  return !ec && address.is_loopback();
}

// The credential check gets names and passwords only; roles stay in settings_.users, where
// answer() looks them up.
std::vector<OnvifUser> secrets(const std::vector<OnvifUserConfig>& users) {
  std::vector<OnvifUser> out;
  for (const OnvifUserConfig& u : users) out.push_back(OnvifUser{u.name, u.password});
  return out;
}

OnvifServer::Response soapResponse(unsigned version, const Reply& reply) {
  OnvifServer::Response res{static_cast<http::status>(reply.status), version};
  res.set(http::field::content_type, "application/soap+xml; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = reply.body;
  return res;
}

}  // namespace

std::string passwordsShown(const std::string& configPath, const Config& config) {
  if (config.onvif.users.empty()) return "";
  const std::string readers = readableByOthers(configPath);
  if (readers.empty()) return "";
  return configPath + ": others can read this file (" + readers +
         "), and it holds the ONVIF users' passwords (in the clear, as the digests need them): " +
         kOwnerOnlyAdvice;
}

OnvifServer::OnvifServer(boost::asio::io_context& io, CameraService& cameras, const Config& config,
                         Limits limits)
    : io_(io),
      cameras_(cameras),
      settings_(config.onvif),
      limits_(limits),
      credentials_(
          secrets(config.onvif.users), config.onvif.passwordText,
          [] {
            // 32 random bytes drawn anew for each server object.
            std::string secret(32, '\0');
            randomBytes(reinterpret_cast<unsigned char*>(secret.data()), secret.size());
            return secret;
          }()) {
  const std::string host = boost::asio::ip::host_name();
  for (const LineConfig& line : config.lines) {
    for (const CameraConfig& camera : line.cameras) {
      // A camera without ONVIF settings of its own gets no device and no port.
      if (!camera.onvif) continue;
      DeviceSettings s;
      s.camera = camera;
      s.identity = identityOf(host, camera.id);
      // The camera's own setting wins whenever it is present, even a false over a general true.
      s.strictStop = camera.onvif->strictStop.value_or(config.onvif.strictStop);
      s.defaultTimeout = std::chrono::milliseconds(config.onvif.defaultTimeoutMs);
      s.homePreset = camera.onvif->homePreset;
      // Held by pointer so that an entry never moves: accept handlers and connections keep
      // references to it.
      devices_.push_back(
          std::make_unique<DeviceEntry>(io, Device(cameras, std::move(s)), camera.onvif->port));
    }
  }
}

OnvifServer::~OnvifServer() = default;

bool OnvifServer::start(std::string& error) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(settings_.address, ec);
  if (ec) {
    error = "onvif.address: " + settings_.address + " is not an IP address";
    return false;
  }
  for (auto& d : devices_) {
    const tcp::endpoint at(address, d->port);
    // Each step runs only if the one before it succeeded, so ec still holds the first failure when
    // the message is built.
    d->acceptor.open(at.protocol(), ec);
    if (!ec) d->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) d->acceptor.bind(at, ec);
    if (!ec) d->acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (ec) {
      error = "onvif: camera " + std::to_string(d->device.settings().camera.id) + ": " +
              endpointText(at) + ": " + ec.message();
      return false;
    }
    // With port 0 configured the system picks one; the real number is stored before addressOf()
    // and the discovery targets use it.
    d->port = d->acceptor.local_endpoint().port();
    accept(*d);
    const uint64_t camera = d->device.settings().camera.id;
    cameras_.setOnvifAddress(camera, *addressOf(camera));
  }
  if (settings_.discovery && !devices_.empty()) {
    std::vector<Target> targets;
    for (auto& d : devices_)
      targets.push_back(Target{d->device.settings().identity.endpoint, d->port,
                               scopesOf(d->device.settings().camera.name)});
    discovery_ = std::make_unique<Discovery>(io_, std::move(targets), settings_.address,
                                             settings_.discoveryPort);
    if (!discovery_->start(error)) return false;
  }
  return true;
}

// Keeps one accept pending per device. A failed accept does not end the loop; closing does, since
// it cancels the pending accept and the handler then finds closing_ set.
void OnvifServer::accept(DeviceEntry& d) {
  d.acceptor.async_accept([this, &d](boost::system::error_code ec, tcp::socket socket) {
    if (closing_) return;
    if (!ec) std::make_shared<OnvifConnection>(*this, d, std::move(socket))->start();
    accept(d);
  });
}

bool OnvifServer::opened(OnvifConnection* c) {
  // The limit counts the connections of all cameras together.
  if (closing_ || connections_.size() >= limits_.maxConnections) return false;
  connections_.insert(c);
  return true;
}

void OnvifServer::closed(OnvifConnection* c) {
  connections_.erase(c);
  maybeClosed();
}

void OnvifServer::maybeClosed() {
  if (closing_ && connections_.empty() && discoveryDone_ && onClosed_) {
    // onClosed_ is emptied before the call, so the callback runs once however often this is
    // reached afterwards.
    auto done = std::move(onClosed_);
    onClosed_ = nullptr;
    done();
  }
}

void OnvifServer::close(std::function<void()> done) {
  closing_ = true;
  onClosed_ = std::move(done);
  boost::system::error_code ec;
  for (auto& d : devices_) d->acceptor.close(ec);
  // Walks a copy, so the loop stays valid should a connection leave the set meanwhile.
  for (OnvifConnection* c : std::set<OnvifConnection*>(connections_)) c->shut();
  if (discovery_) {
    // Cleared before stop(): were the callback to run at once, clearing it afterwards would leave
    // the close waiting forever.
    discoveryDone_ = false;
    discovery_->stop([this] {
      discoveryDone_ = true;
      maybeClosed();
    });
  }
  // With no connections and no discovery to wait for, nothing else would trigger the callback, so
  // it runs from here.
  maybeClosed();
}

// Both copies change together: credentials_ decides who gets in, settings_.users which role they
// have. A changed role counts from the user's next request.
void OnvifServer::setUsers(const std::vector<OnvifUserConfig>& users) {
  settings_.users = users;
  credentials_.setUsers(secrets(users));
}

std::optional<std::string> OnvifServer::addressOf(uint64_t camera) const {
  for (const auto& d : devices_) {
    if (d->device.settings().camera.id != camera) continue;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(settings_.address, ec);
    // An unspecified address serves every interface: the loopback one is certain to be there.
    std::string host = settings_.address;
    if (!ec && address.is_unspecified()) host = address.is_v6() ? "::1" : "127.0.0.1";
    return deviceAddress(host, d->port);
  }
  return std::nullopt;
}

Operator OnvifServer::operatorFor(DeviceEntry& d, const std::string& user, Role role) {
  // The 0 is a placeholder, replaced when the name is new on this device. Later requests by the
  // same user get the same number, whichever socket they come over, so that user stays one
  // operator to the camera service.
  auto [at, added] = d.operators.emplace(user, 0);
  if (added) at->second = cameras_.newConnection();
  Operator who;
  who.frontEnd = FrontEnd::Onvif;
  who.user = user;
  who.connection = at->second;
  who.role = role;
  return who;
}

void OnvifServer::refusedLine(const DeviceEntry& d, const std::string& user,
                              const tcp::endpoint& peer, const std::string& why) const {
  logWarning("onvif: camera " + std::to_string(d.device.settings().camera.id) + ": refused " +
             (user.empty() ? std::string("a caller without a user name") : "user " + shown(user)) +
             " from " + endpointText(peer) + ": " + why);
}

OnvifServer::Response OnvifServer::answer(DeviceEntry& d, const Request& req,
                                          const tcp::endpoint& peer, const tcp::endpoint& local) {
  const unsigned version = req.version();
  if (req.method() != http::verb::post) {
    Response res = soapResponse(
        version, faultReply(true, "ter:ActionNotSupported", "", "ONVIF requests are POSTed"));
    // Replaces the status the fault brought along.
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, "POST");
    return res;
  }
  // Without users the device trusts this machine only: a browser's page elsewhere (which names
  // itself in Origin, or reaches 127.0.0.1 under a name of its own) must not reach it.
  const std::string_view hostHeader = req[http::field::host];
  if (loopbackOnly() && (req.count(http::field::origin) != 0 || !hostIsLoopback(hostHeader))) {
    refusedLine(d, "", peer, "a browser's request, or a Host that is not this machine");
    return soapResponse(version, faultReply(true, "ter:NotAuthorized", "",
                                            "this device takes requests from this machine only"));
  }
  // The Digest handshake's first step: a 401 with both challenges. Not logged: a Digest
  // client goes through it for every request.
  const auto challenge = [&](bool stale) {
    Response res =
        soapResponse(version, faultReply(true, "ter:NotAuthorized", "", "credentials are needed"));
    res.result(http::status::unauthorized);
    // insert adds a header line for each challenge; set would leave only the last one.
    for (const std::string& c : credentials_.challenges(SystemClock::now(), stale))
      res.insert(http::field::www_authenticate, c);
    return res;
  };
  // Parsed before any credentials are checked, because the check takes the parsed request as well
  // as the HTTP header.
  const SoapRequest::Result read = SoapRequest::read(req.body());
  if (!read.request) {
    // A Digest client's first try may carry no body at all (curl's does): it asks for the
    // challenge. A body that is there but unreadable (a SOAP 1.1 envelope, a DTD) is told why,
    // whoever sent it: a challenge would send its client round in circles.
    if (credentials_.required() && req[http::field::authorization].empty() && req.body().empty())
      return challenge(false);
    return soapResponse(version, faultReply(true, "ter:WellFormed", "", read.why));
  }
  const SoapRequest& request = *read.request;

  Caller caller;
  caller.localAddress = local.address().to_string();
  caller.host = plainHost(hostHeader) ? std::string(hostHeader) : endpointText(local);

  std::string user = "local";
  // Without users the device trusts this machine, as the gateway does.
  Role role = Role::Admin;
  if (credentials_.required() && !needsNoCredentials(request)) {
    // The method and target go in because a Digest answer is computed over them.
    const AuthResult auth = credentials_.check(request, http::to_string(req.method()), req.target(),
                                               req[http::field::authorization], SystemClock::now());
    if (auth.verdict == AuthResult::NoCredentials) return challenge(false);
    if (auth.verdict != AuthResult::Accepted) {
      refusedLine(d, auth.user, peer, auth.why);
      // A Digest answer to a nonce that has expired or been used may try again with a new one.
      if (auth.stale) return challenge(true);
      return soapResponse(version,
                          faultReply(true, "ter:NotAuthorized", "", "the credentials are wrong"));
    }
    user = auth.user;
    for (const OnvifUserConfig& u : settings_.users)
      if (u.name == user) role = u.role;
  }
  caller.who = operatorFor(d, user, role);
  Response res = soapResponse(version, d.device.handle(request, caller, SystemClock::now()));
  // respond() reads this flag to choose between the next request and ending the connection.
  res.keep_alive(req.keep_alive());
  return res;
}

}  // namespace ptzgate::onvif
