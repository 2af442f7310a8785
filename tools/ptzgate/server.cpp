#include "ptzgate/server.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#if PTZGATE_TLS
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif
#include <boost/json.hpp>
#include <deque>
#include <optional>

#include "ptzgate/http_api.h"
#include "ptzgate/ws_messages.h"

namespace ptzgate {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = boost::asio::ip::tcp;
using PlainStream = beast::tcp_stream;
#if PTZGATE_TLS
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
#endif

// "/api/v1/ws?batch=1": the client takes each write's events as one JSON array.
bool wantsBatches(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    if (rest.substr(0, amp) == "batch=1") return true;
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return false;
}

template <class Stream>
void shutStream(Stream& stream) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream).close();
}

// A WebSocket client: its messages go to the camera service, the service's events come to it
// through the hub. What waits for it is its own replies and what the hub holds for it: frames,
// and the newest state of each camera; each write takes everything that waits (in one message
// for a client that asked for batches, "?batch=1": an array of events).
template <class Stream>
class WsSession : public Connection,
                  public EventHub::Client,
                  public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, Server& server, Operator who, bool batch)
      : ws_(std::move(stream)), server_(server), who_(std::move(who)), batch_(batch) {
    server_.opened(this);
  }
  ~WsSession() override {
    finish();
    server_.closed(this);
  }

  void start(Request request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = server_.limits().requestTime;
    timeout.idle_timeout = server_.limits().idleTime;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(server_.limits().wsMessageBytes);
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      self->server_.events().join(self.get());
      self->send(helloMessage(self->server_.service(), self->who_));
      self->read();
    });
  }

  void eventsReady() override {
    if (open_ && !writing_) writeNext();
  }

  // A reader this far behind would make the gateway keep every frame for it: it goes.
  void fellBehind() override {
    finish();
    shutStream(ws_.next_layer());
  }

  void shut(bool now) override {
    if (!open_ || now) {
      finish();
      shutStream(ws_.next_layer());
      return;
    }
    finish();
    ws_.async_close(websocket::close_code::going_away,
                    [self = this->shared_from_this()](beast::error_code) {});
  }

  std::string user() const override { return who_.user; }

 private:
  void send(const json::object& message) {
    if (!open_) return;
    own_.push_back(std::make_shared<const std::string>(json::serialize(message)));
    if (!writing_) writeNext();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Closed, dropped, timed out or over the size limit: whatever it held stops now.
        self->finish();
        return;
      }
      if (!self->ws_.got_text()) {
        self->send(json::object{{"type", "error"}, {"message", "messages are JSON text"}});
      } else {
        const std::string_view text(static_cast<const char*>(self->buffer_.cdata().data()),
                                    self->buffer_.size());
        if (auto reply = handleMessage(self->server_.service(), self->who_, text))
          self->send(*reply);
      }
      self->buffer_.consume(self->buffer_.size());
      if (self->open_) self->read();
    });
  }

  // Takes everything that waits into `writing` and writes it; nothing when nothing waits.
  void writeNext() {
    std::vector<EventText> events = server_.events().take(this);
    std::vector<EventText> next;
    next.reserve(own_.size() + events.size());
    for (EventText& text : own_) next.push_back(std::move(text));
    own_.clear();
    for (EventText& text : events) next.push_back(std::move(text));
    if (next.empty()) return;
    if (batch_) {
      std::string joined = "[";
      for (const EventText& text : next) {
        if (joined.size() > 1) joined += ',';
        joined += *text;
      }
      joined += ']';
      outbox_.push_back(std::make_shared<const std::string>(std::move(joined)));
    } else {
      outbox_.insert(outbox_.end(), next.begin(), next.end());
    }
    writeOne();
  }

  void writeOne() {
    writing_ = true;
    ws_.text(true);
    // The text stays alive in the handler, whatever happens to the outbox meanwhile.
    EventText text = outbox_.front();
    outbox_.pop_front();
    ws_.async_write(boost::asio::buffer(*text),
                    [self = this->shared_from_this(), text](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->finish();
                        return;
                      }
                      if (!self->open_) return;
                      if (!self->outbox_.empty())
                        self->writeOne();
                      else
                        self->writeNext();
                    });
  }

  // Gone for the gateway: no more events, and whatever it holds gets its stop.
  void finish() {
    if (finished_) return;
    finished_ = true;
    open_ = false;
    own_.clear();
    outbox_.clear();
    server_.events().leave(this);
    server_.service().connectionGone(who_.connection);
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  Server& server_;
  Operator who_;
  const bool batch_;
  std::vector<EventText> own_;    // replies and the hello, before the hub's events
  std::deque<EventText> outbox_;  // taken, one message each, waiting for the write before
  bool writing_ = false;
  bool open_ = false;
  bool finished_ = false;
};

template <class Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, Server& server)
      : stream_(std::move(stream)), server_(server), id_(server.nextConnectionId()) {
    server_.opened(this);
  }
  ~HttpSession() override { server_.closed(this); }

  void start() {
#if PTZGATE_TLS
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(server_.limits().requestTime);
      stream_.async_handshake(boost::asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->read();
                              });
      return;
    }
#endif
    read();
  }

  void shut(bool) override {
    if (!moved_) shutStream(stream_);
  }

 private:
  // The client's address, for the log.
  std::string peer() {
    boost::system::error_code ec;
    const auto endpoint = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    return ec ? std::string("an unknown peer") : endpoint.address().to_string();
  }

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits().headerBytes));
    parser_->body_limit(server_.limits().bodyBytes);
    beast::get_lowest_layer(stream_).expires_after(server_.limits().requestTime);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      const Request& req = parser_->get();
      if (ec == http::error::header_limit)
        return reply(
            errorResponse(req, http::status::request_header_fields_too_large, "headers too large"),
            false);
      if (ec == http::error::body_limit)
        return reply(errorResponse(req, http::status::payload_too_large, "request too large"),
                     false);
      const bool malformed =
          &ec.category() == &http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (malformed)
        return reply(errorResponse(req, http::status::bad_request, "malformed request"), false);
      return shutStream(stream_);
    }
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      std::string_view target(req.target().data(), req.target().size());
      if (target.substr(0, target.find('?')) != "/api/v1/ws")
        return reply(errorResponse(req, http::status::not_found, "no WebSocket here"), false);
      std::optional<std::string> user;
      if (auto problem = checkCaller(server_, req, user, true))
        return reply(errorResponse(req, problem->first, problem->second), false);
      Operator who;
      who.frontEnd = FrontEnd::WebSocket;
      who.user = *user;
      who.connection = id_;
      who.role = server_.auth().role(*user);
      const bool batch = wantsBatches(target);
      moved_ = true;
      std::make_shared<WsSession<Stream>>(std::move(stream_), server_, std::move(who), batch)
          ->start(std::move(req));
      return;
    }
    std::optional<Response> refused;
    if (auto camera = snapshotRequest(server_, req, refused)) {
      if (refused) return reply(std::move(*refused), req.keep_alive());
      // Answered once the encoder has: the connection waits (at most the fetch's bound).
      auto request = std::make_shared<Request>(std::move(req));
      server_.pictures().fetch(
          *camera, [self = this->shared_from_this(), request](const Snapshot& snapshot) {
            Response res = snapshotResponse(*request, snapshot);
            res.keep_alive(request->keep_alive());
            res.prepare_payload();
            if (request->method() == http::verb::head) res.body().clear();
            self->reply(std::move(res), request->keep_alive());
          });
      return;
    }
    Response res = handleRequest(server_, req, peer());
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.prepare_payload();
      res.body().clear();
    }
    reply(std::move(res), req.keep_alive());
  }

  void reply(Response res, bool keepAlive) {
    res.set(http::field::server, "ptzgate");
    if (!keepAlive) res.keep_alive(false);
    if (res.body().size() || res.result() != http::status::ok) res.prepare_payload();
    response_ = std::move(res);
    beast::get_lowest_layer(stream_).expires_after(server_.limits().requestTime);
    http::async_write(
        stream_, response_,
        [self = this->shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
          if (ec || !keepAlive) return shutStream(self->stream_);
          self->read();
        });
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  Server& server_;
  const uint64_t id_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response response_;
  bool moved_ = false;
};

}  // namespace

Server::Server(boost::asio::io_context& io, CameraService& service, Auth& auth, bool loopbackOnly,
               TlsContext* tls, ServerLimits limits)
    : io_(io),
      service_(service),
      events_(io, service, limits.wsBacklog),
      auth_(auth),
      loopbackOnly_(loopbackOnly),
      tls_(tls),
      limits_(limits),
      acceptor_(io),
      closeTimer_(io),
      pictures_(std::make_unique<CameraPictures>(io, Config{})) {}

void Server::showPictures(const Config& config) { pictures_->reconfigure(config); }

Server::~Server() = default;

uint64_t Server::restConnection(const std::string& user) {
  auto it = restConnections_.find(user);
  if (it == restConnections_.end())
    it = restConnections_.emplace(user, service_.newConnection()).first;
  return it->second;
}

bool Server::listen(const std::string& host, uint16_t port, std::string& error) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(boost::asio::ip::make_address(host, ec), port);
  if (!ec) acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  accept();
  return true;
}

tcp::endpoint Server::endpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void Server::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (closing_) return;
    if (!ec) {
      if (connections_.size() >= limits_.maxClients) {
        // Over the bound: refused at once, so that the ones already here keep their share.
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ec);
        socket.set_option(boost::asio::socket_base::send_buffer_size(limits_.sendBufferBytes), ec);
#if PTZGATE_TLS
        if (tls_ != nullptr) {
          std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), *tls_), *this)
              ->start();
          return accept();
        }
#endif
        std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), *this)->start();
      }
    } else if (ec == boost::asio::error::no_descriptors) {
      // Out of descriptors: the connections already here go on; accepting waits a moment.
      auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(100));
      timer->async_wait([this, timer](const boost::system::error_code&) { accept(); });
      return;
    }
    accept();
  });
}

void Server::closed(Connection* c) {
  connections_.erase(c);
  if (closing_ && connections_.empty() && onClosed_) {
    auto done = std::move(onClosed_);
    onClosed_ = nullptr;
    closeTimer_.cancel();
    boost::asio::post(io_, done);
  }
}

void Server::endUsers(const std::vector<std::string>& users) {
  const std::set<Connection*> all = connections_;
  for (Connection* c : all) {
    const std::string user = c->user();
    if (!user.empty() && std::find(users.begin(), users.end(), user) != users.end()) c->shut(false);
  }
}

void Server::close(std::function<void()> closed) {
  // A connection waiting for an encoder's picture is not kept for it: it goes with the rest.
  pictures_->cancel();
  closing_ = true;
  onClosed_ = std::move(closed);
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  if (connections_.empty()) {
    auto done = std::move(onClosed_);
    onClosed_ = nullptr;
    boost::asio::post(io_, done);
    return;
  }
  const std::set<Connection*> all = connections_;
  for (Connection* c : all) {
    if (connections_.count(c)) c->shut(false);
  }
  closeTimer_.expires_after(std::chrono::seconds(1));
  closeTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    const std::set<Connection*> left = connections_;
    for (Connection* c : left) {
      if (connections_.count(c)) c->shut(true);
    }
  });
}

}  // namespace ptzgate
