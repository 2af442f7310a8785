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
#include <boost/asio/read_until.hpp>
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

// A connection's streams, plain and TLS, as Beast's with one addition. Beast ends a WebSocket
// with a teardown that, for a server, waits until the client closes its side: after a protocol
// error, or a close frame from a client that then keeps the connection open, that lasts as long
// as the client likes. `onTeardown` is told as the teardown begins, so that what the connection
// holds stops then. (Beast finds the teardowns below by argument-dependent lookup, ahead of its
// own for the base classes, which they go on to.)
struct PlainStream : beast::tcp_stream {
  using beast::tcp_stream::tcp_stream;
  std::function<void()> onTeardown;
};

void tellTeardown(PlainStream& stream) {
  std::function<void()> told = std::move(stream.onTeardown);
  stream.onTeardown = nullptr;
  if (told) told();
}

template <class Handler>
void async_teardown(beast::role_type role, PlainStream& stream, Handler&& handler) {
  tellTeardown(stream);
  beast::tcp_stream& base = stream;
  using beast::async_teardown;
  async_teardown(role, base, std::forward<Handler>(handler));
}

#if PTZGATE_TLS
struct TlsStream : beast::ssl_stream<PlainStream> {
  using beast::ssl_stream<PlainStream>::ssl_stream;
};

template <class Handler>
void async_teardown(beast::role_type role, TlsStream& stream, Handler&& handler) {
  tellTeardown(stream.next_layer());
  beast::ssl_stream<PlainStream>& base = stream;
  async_teardown(role, base, std::forward<Handler>(handler));
}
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

// Whether a request's headers fold a line: a line that starts with a blank continues the one
// before, which another reader (a proxy in front) may take for a field of its own.
bool folded(std::string_view headers) {
  for (auto at = headers.find("\r\n"); at != std::string_view::npos && at + 2 < headers.size();
       at = headers.find("\r\n", at + 2)) {
    if (headers[at + 2] == ' ' || headers[at + 2] == '\t') return true;
  }
  return false;
}

// Cuts the TCP connection beneath any TLS or WebSocket layer, with no closing handshake. Pending
// operations then complete with an error, and their handlers let go of the session. A shutdown
// error is ignored, since the peer may already be gone.
template <class Stream>
void shutStream(Stream& stream) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream).close();
}

// A WebSocket client: its messages go to the camera service, the service's events come to it
// through the hub. It is greeted first, the cameras described a message at a time; the hub's
// events wait until the last of them, so that none is of a camera the client does not know yet.
// Then what waits for it is its own replies and what the hub holds for it: frames, and the newest
// state of each camera; each write takes everything that waits (for a client that asked for
// batches, "?batch=1", as arrays of events). No message is longer than wsWriteBytes unless one
// event or camera is by itself.
template <class Stream>
class WsSession : public Connection,
                  public EventHub::Client,
                  public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, Server& server, Operator who, bool batch)
      : ws_(std::move(stream)), server_(server), who_(std::move(who)), batch_(batch) {
    server_.opened(who_.connection, this);
  }
  ~WsSession() override {
    finish();
    server_.closed(who_.connection, this);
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
      // A client that says goodbye holds nothing from then on: its close frame ends its holds at
      // once, not when the closing handshake is over (which a client that stops reading delays).
      std::weak_ptr<WsSession> weak = self;
      // A protocol error, or a client's close: the connection is over though its client may
      // keep it open.
      beast::get_lowest_layer(self->ws_).onTeardown = [weak] {
        if (auto session = weak.lock()) session->finish();
      };
      self->ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        if (auto session = weak.lock(); session && kind == websocket::frame_type::close)
          session->finish();
      });
      self->open_ = true;
      // The cameras it is greeted with are those there are as the hub begins to tell it of
      // changes: one added later comes as its state.
      self->server_.events().join(self.get());
      // Room is left for a batch's brackets around a message of the greeting.
      self->greeting_.emplace(self->server_.service(), self->who_,
                              self->server_.limits().wsWriteBytes - 2);
      self->writeNext();  // the hello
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
    // Before the handshake is done there is no WebSocket to close politely, so the stream is cut
    // at once. The same happens on a second call, since finish() has cleared `open_`.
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
        const auto watch = [&self](const WatchList& cameras) {
          self->server_.events().watch(self.get(), cameras);
        };
        if (auto reply = handleMessage(self->server_.service(), self->who_, text, watch))
          self->send(*reply);
      }
      self->buffer_.consume(self->buffer_.size());
      if (self->open_) self->read();
    });
  }

  // Takes everything that waits into `writing` and writes it; nothing when nothing waits. While
  // the greeting goes on, that is the replies and its next message.
  void writeNext() {
    std::vector<EventText> next;
    for (EventText& text : own_) next.push_back(std::move(text));
    own_.clear();
    if (auto message = greeting_ ? greeting_->next() : std::nullopt) {
      next.push_back(std::make_shared<const std::string>(std::move(*message)));
    } else {
      for (EventText& text : server_.events().take(this)) next.push_back(std::move(text));
    }
    if (next.empty()) return;
    if (batch_) {
      const std::size_t bound = server_.limits().wsWriteBytes;
      std::string joined;
      for (const EventText& text : next) {
        if (!joined.empty() && joined.size() + text->size() + 2 > bound) {
          joined += ']';
          outbox_.push_back(std::make_shared<const std::string>(std::move(joined)));
          joined.clear();
        }
        joined += joined.empty() ? '[' : ',';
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
  std::optional<Greeting> greeting_;  // from the handshake on
  std::vector<EventText> own_;        // replies, before the hub's events
  std::deque<EventText> outbox_;      // taken, one message each, waiting for the write before
  bool writing_ = false;
  // True from the accepted handshake until finish(); deliver() drops events outside that span.
  bool open_ = false;
  bool finished_ = false;
};

template <class Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, Server& server, uint64_t id)
      : stream_(std::move(stream)), server_(server), id_(id) {
    boost::system::error_code ec;
    const auto remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    peer_ = Peer{id_, ec ? std::string("an unknown address") : remote.address().to_string()};
    server_.opened(id_, this);
  }
  ~HttpSession() override { server_.closed(id_, this); }

  void start() {
#if PTZGATE_TLS
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(server_.limits().headerTime);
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
    // After an upgrade the socket belongs to the WsSession, and `stream_` is only a moved-from
    // shell that must not be touched.
    if (!moved_) shutStream(stream_);
  }

 private:
  // The headers first, under a short deadline while the connection has not authenticated (a
  // stranger holding a connection open without a request is how room is taken), and looked at
  // as they came before the parser joins folded lines; then the body.
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits().headerBytes));
    parser_->body_limit(server_.limits().bodyBytes);
    // What came after the last request (a client may send the next before the answer).
    headers_.assign(static_cast<const char*>(buffer_.cdata().data()), buffer_.size());
    buffer_.clear();
    beast::get_lowest_layer(stream_).expires_after(
        server_.isAuthenticated(id_) ? server_.limits().requestTime : server_.limits().headerTime);
    boost::asio::async_read_until(
        stream_, boost::asio::dynamic_buffer(headers_, server_.limits().headerBytes), "\r\n\r\n",
        [self = this->shared_from_this()](beast::error_code ec, std::size_t length) {
          self->onHeaders(ec, length);
        });
  }

  void onHeaders(beast::error_code ec, std::size_t length) {
    if (ec == boost::asio::error::not_found)  // no blank line within the bound
      return reply(errorResponse(parser_->get(), http::status::request_header_fields_too_large,
                                 "headers too large"),
                   false);
    if (ec) return shutStream(stream_);
    if (folded(std::string_view(headers_).substr(0, length)))
      return reply(errorResponse(parser_->get(), http::status::bad_request,
                                 "folded header lines are not accepted"),
                   false);
    const std::size_t used = parser_->put(boost::asio::buffer(headers_.data(), length), ec);
    if (ec || used != length) return onRead(ec ? ec : http::error::bad_value);
    // The body's first bytes, and anything after, are the parser's to read on.
    const std::size_t rest = headers_.size() - length;
    buffer_.commit(boost::asio::buffer_copy(buffer_.prepare(rest),
                                            boost::asio::buffer(headers_.data() + length, rest)));
    headers_.clear();
    if (parser_->is_done()) return onRead({});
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
    if (const auto encodings = req.count(http::field::transfer_encoding); encodings != 0) {
      // Anything but one plain "chunked" leaves the body's end to guesswork, which a proxy in
      // front may guess differently: the next request could then hide inside this one.
      if (encodings > 1 || !beast::iequals(req[http::field::transfer_encoding], "chunked"))
        return reply(errorResponse(req, http::status::bad_request,
                                   "Transfer-Encoding: only \"chunked\" is accepted"),
                     false);
    }
    if (websocket::is_upgrade(req)) {
      std::string_view target(req.target().data(), req.target().size());
      if (target.substr(0, target.find('?')) != "/api/v1/ws")
        return reply(errorResponse(req, http::status::not_found, "no WebSocket here"), false);
      std::optional<std::string> user;
      if (auto refused = checkCaller(server_, req, peer_, user, true))
        return reply(std::move(*refused), false);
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
    if (auto camera = snapshotRequest(server_, req, peer_, refused)) {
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
    Response res = handleRequest(server_, req, peer_);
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
    // A 200 with an empty body is left alone, because a HEAD answer already carries its length and
    // a second call would reset it to 0.
    if (res.body().size() || res.result() != http::status::ok) res.prepare_payload();
    // async_write only refers to the response, so it has to live in a member until the handler
    // runs. The write also gets a fresh deadline, so a peer that does not read cannot hold the
    // connection for ever.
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
  Peer peer_;
  std::string headers_;  // a request's headers as they came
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
      admission_(limits.maxClients, limits.reservedForAuthenticated),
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

// Gives the port really bound, which matters when listen() was given port 0 and the system chose
// one. On an error it returns an empty endpoint instead of throwing.
tcp::endpoint Server::endpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void Server::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (closing_) return;
    if (!ec) {
      const uint64_t id = nextConnectionId();
      const Admission::Decision decision = admission_.arrive(id);
      if (decision.close) {
        auto oldest = connections_.find(*decision.close);
        if (oldest != connections_.end()) oldest->second->shut(true);
      }
      if (!decision.admit) {
        // Every place is an authenticated client's: they keep it.
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ec);
        socket.set_option(boost::asio::socket_base::send_buffer_size(limits_.sendBufferBytes), ec);
#if PTZGATE_TLS
        if (tls_ != nullptr) {
          std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), *tls_), *this, id)
              ->start();
          return accept();
        }
#endif
        std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), *this, id)
            ->start();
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

void Server::closed(uint64_t id, Connection* c) {
  // An HTTP connection that became a WebSocket ends as the WebSocket.
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second != c) return;
  connections_.erase(it);
  admission_.left(id);
  if (closing_ && connections_.empty() && onClosed_) {
    auto done = std::move(onClosed_);
    onClosed_ = nullptr;
    closeTimer_.cancel();
    boost::asio::post(io_, done);
  }
}

void Server::endUsers(const std::vector<std::string>& users) {
  for (uint64_t id : ids()) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    const std::string user = it->second->user();
    if (!user.empty() && std::find(users.begin(), users.end(), user) != users.end())
      it->second->shut(false);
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
  for (uint64_t id : ids()) {
    if (auto it = connections_.find(id); it != connections_.end()) it->second->shut(false);
  }
  closeTimer_.expires_after(std::chrono::seconds(1));
  closeTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    for (uint64_t id : ids()) {
      if (auto it = connections_.find(id); it != connections_.end()) it->second->shut(true);
    }
  });
}

std::vector<uint64_t> Server::ids() const {
  std::vector<uint64_t> ids;
  for (const auto& entry : connections_) ids.push_back(entry.first);
  return ids;
}

}  // namespace ptzgate
