#include "ptzgate/server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#if PTZGATE_TLS
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif
#include <algorithm>
#include <boost/asio/read_until.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <deque>
#include <optional>

#include "core/commands.h"
#include "web_assets.h"

namespace ptzgate {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using PlainStream = beast::tcp_stream;
#if PTZGATE_TLS
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
#endif

constexpr const char* kCookie = "ptzgate_session";

Response jsonResponse(const Request& req, http::status status, const json::value& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = json::serialize(body);
  return res;
}

Response errorResponse(const Request& req, http::status status, const std::string& message) {
  Response res = jsonResponse(req, status, json::object{{"error", message}});
  // The scheme a program is to answer with.
  if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
  return res;
}

// The host part of a Host header, without the port; empty when it is no host and port.
std::string hostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    // Only a port may follow the address: "[::1]evil" names no loopback host.
    if (close == std::string_view::npos || (close + 1 < host.size() && host[close + 1] != ':'))
      return "";
    return std::string(host.substr(1, close - 1));
  }
  return std::string(host.substr(0, host.rfind(':')));
}

// Without users the gateway trusts the machine it runs on, so it must not be reached under
// another name: a page elsewhere that points its own name at 127.0.0.1 would otherwise talk to
// it as if it were the same site.
bool hostIsLoopback(std::string_view host) {
  const std::string name = hostName(host);
  if (name == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(name, ec);
  return !ec && address.is_loopback();
}

// A browser names the page that sends a request; only this gateway's own page may act on it.
// Programs send no Origin.
bool sameOrigin(const Request& req, bool tls) {
  const auto origin = req[http::field::origin];
  if (origin.empty()) return true;
  return std::string(origin) ==
         std::string(tls ? "https://" : "http://") + std::string(req[http::field::host]);
}

// Where a request came from.
struct Peer {
  uint64_t connection = 0;
  std::string address;
};

// What a request asks, for the log: the method and the path, shown harmlessly.
std::string requestLine(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  return std::string(req.method_string()) + " " +
         ptztools::quoted(target.substr(0, std::min<std::size_t>(target.find('?'), 200)));
}

std::string namedUser(const std::string& user) {
  return user.empty() ? "" : " (user " + ptztools::quoted(user.substr(0, 64)) + ")";
}

// A token is checked only while its peer is within the bound on wrong ones (LoginLimit); the
// refusal otherwise, naming the peer and the user the request named, never the token.
std::optional<Response> overTheBound(Server& server, const Request& req, const Peer& peer,
                                     const std::string& user) {
  const auto verdict = server.loginLimit().check(peer.address, LoginLimit::Clock::now());
  if (verdict.allowed) return std::nullopt;
  if (verdict.toLog != 0)
    std::fprintf(stderr,
                 "ptzgate: refused %llu token(s) from %s%s on %s unchecked: too many wrong ones; "
                 "it may try again in %llds\n",
                 static_cast<unsigned long long>(verdict.toLog), peer.address.c_str(),
                 namedUser(user).c_str(), requestLine(req).c_str(),
                 static_cast<long long>(verdict.retryAfter.count()));
  Response res = errorResponse(req, http::status::too_many_requests,
                               "too many wrong tokens from this address; try again later");
  res.set(http::field::retry_after, std::to_string(verdict.retryAfter.count()));
  return res;
}

Response wrongToken(Server& server, const Request& req, const Peer& peer, const std::string& user) {
  server.loginLimit().failed(peer.address, LoginLimit::Clock::now());
  std::fprintf(stderr, "ptzgate: refused a wrong token from %s%s on %s\n", peer.address.c_str(),
               namedUser(user).c_str(), requestLine(req).c_str());
  return errorResponse(req, http::status::unauthorized, "wrong token");
}

// The problem with where a request comes from, or nothing; fills `user` when it may go on.
std::optional<Response> checkCaller(Server& server, const Request& req, const Peer& peer,
                                    std::optional<std::string>& user, bool needsUser) {
  if (server.loopbackOnly() && !hostIsLoopback(req[http::field::host]))
    return errorResponse(req, http::status::forbidden,
                         "this gateway answers only to a loopback host name");
  if (!sameOrigin(req, server.tls()))
    return errorResponse(req, http::status::forbidden, "cross-origin request refused");
  if (!server.auth().required()) {
    user = "local";
  } else if (auto token = bearerToken(req[http::field::authorization])) {
    if (auto refused = overTheBound(server, req, peer, "")) return refused;
    user = server.auth().checkToken(*token);
    if (!user) return wrongToken(server, req, peer, "");
  } else if (auto cookie = cookieValue(req[http::field::cookie], kCookie)) {
    user = server.auth().checkSession(*cookie, Auth::Clock::now());
  }
  if (user) server.authenticated(peer.connection);
  if (needsUser && !user)
    return errorResponse(req, http::status::unauthorized, "a valid token is needed");
  return std::nullopt;
}

http::status statusOf(int code) { return static_cast<http::status>(code); }

std::optional<uint64_t> cameraId(std::string_view text) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(std::string(text));
}

// A JSON object body, or the reason there is none.
std::optional<json::object> jsonBody(const Request& req, std::string& error) {
  boost::system::error_code ec;
  json::value v = json::parse(req.body(), ec);
  if (ec) {
    error = "the body is not JSON: " + ec.message();
    return std::nullopt;
  }
  if (!v.is_object()) {
    error = "the body must be a JSON object";
    return std::nullopt;
  }
  return std::move(v.get_object());
}

Response handleRequest(Server& server, const Request& req, const Peer& peer) {
  std::string_view target(req.target().data(), req.target().size());
  target = target.substr(0, target.find('?'));
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  const bool post = req.method() == http::verb::post;
  Gateway& gateway = server.gateway();
  std::optional<std::string> user;
  const bool api = target.substr(0, 5) == "/api/" || target == "/metrics";
  const bool open = target == "/api/v1/session" || target == "/api/v1/login" || !api;
  if (auto refused = checkCaller(server, req, peer, user, !open)) return std::move(*refused);

  if (!api) {
    if (!get) return errorResponse(req, http::status::method_not_allowed, "the page is read only");
    const WebAsset* asset = findWebAsset(target);
    if (asset == nullptr) return errorResponse(req, http::status::not_found, "no such page");
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(asset->contentType));
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.body() = std::string(asset->body);
    return res;
  }
  if (target == "/api/v1/session" && get) {
    json::object o{{"auth_required", server.auth().required()}};
    if (user)
      o["user"] = *user;
    else
      o["user"] = nullptr;
    return jsonResponse(req, http::status::ok, o);
  }
  if (target == "/api/v1/login" && post) {
    if (!server.auth().required())
      return jsonResponse(req, http::status::ok, json::object{{"user", "local"}});
    std::string error;
    auto body = jsonBody(req, error);
    if (!body) return errorResponse(req, http::status::bad_request, error);
    const json::value* token = body->if_contains("token");
    if (token == nullptr || !token->is_string())
      return errorResponse(req, http::status::bad_request, "token: a string is needed");
    // A user the form named, for the log only: the token alone says who it is.
    const json::value* named = body->if_contains("user");
    const std::string namedText =
        named && named->is_string() ? std::string(named->get_string()) : "";
    if (auto refused = overTheBound(server, req, peer, namedText)) return std::move(*refused);
    const auto who = server.auth().checkToken(std::string_view(token->get_string()));
    if (!who) return wrongToken(server, req, peer, namedText);
    server.authenticated(peer.connection);
    const std::string cookie = server.auth().openSession(*who, Auth::Clock::now());
    if (cookie.empty())
      return errorResponse(req, http::status::internal_server_error, "no random numbers");
    Response res = jsonResponse(req, http::status::ok, json::object{{"user", *who}});
    res.set(http::field::set_cookie, std::string(kCookie) + "=" + cookie +
                                         "; HttpOnly; SameSite=Strict; Path=/" +
                                         (server.tls() ? "; Secure" : ""));
    return res;
  }
  if (target == "/api/v1/logout" && post) {
    if (auto cookie = cookieValue(req[http::field::cookie], kCookie))
      server.auth().closeSession(*cookie);
    Response res = jsonResponse(req, http::status::ok, json::object{});
    res.set(http::field::set_cookie,
            std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
    return res;
  }
  if (target == "/metrics" && get) {
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/plain; version=0.0.4");
    res.body() = gateway.metrics(server.clients());
    return res;
  }
  if (target == "/api/v1/cameras" && get)
    return jsonResponse(req, http::status::ok, gateway.camerasJson());
  if (target == "/api/v1/lines" && get)
    return jsonResponse(req, http::status::ok, gateway.linesJson());

  constexpr std::string_view prefix = "/api/v1/cameras/";
  if (target.substr(0, prefix.size()) == prefix) {
    std::string_view rest = target.substr(prefix.size());
    const auto slash = rest.find('/');
    const auto id = cameraId(rest.substr(0, slash));
    const std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (!id || !gateway.hasCamera(*id))
      return errorResponse(req, http::status::not_found,
                           "no camera " + std::string(rest.substr(0, slash)));
    if (tail.empty() && get) return jsonResponse(req, http::status::ok, gateway.cameraJson(*id));
    if (tail == "/commands" && post) {
      std::string error;
      auto body = jsonBody(req, error);
      if (!body) return errorResponse(req, http::status::bad_request, error);
      const json::value* command = body->if_contains("command");
      if (command == nullptr || !command->is_string())
        return errorResponse(req, http::status::bad_request, "command: a string is needed");
      const Outcome outcome =
          gateway.command(*id, std::string(command->get_string()), Client{peer.connection, *user});
      if (outcome.status != 200) return errorResponse(req, statusOf(outcome.status), outcome.error);
      return jsonResponse(req, http::status::ok, json::object{{"result", outcome.result}});
    }
    if (tail.empty() || tail == "/commands")
      return errorResponse(req, http::status::method_not_allowed, "method not allowed");
  }
  return errorResponse(req, http::status::not_found, "no such API call");
}

// One message from a WebSocket client; the reply, if it has one.
std::optional<json::object> handleMessage(Gateway& gateway, const Client& client,
                                          std::string_view text) {
  auto error = [](const std::string& message, std::optional<uint64_t> camera = std::nullopt) {
    json::object o{{"type", "error"}, {"message", message}};
    if (camera) o["camera"] = *camera;
    return o;
  };
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return error("not JSON: " + ec.message());
  if (!v.is_object()) return error("a message is a JSON object");
  const json::object& m = v.get_object();
  const json::value* camera = m.if_contains("camera");
  if (camera == nullptr ||
      !(camera->is_uint64() || (camera->is_int64() && camera->get_int64() >= 0)))
    return error("camera: a camera id is needed");
  const uint64_t id =
      camera->is_uint64() ? camera->get_uint64() : static_cast<uint64_t>(camera->get_int64());
  if (!gateway.hasCamera(id)) return error("no camera " + std::to_string(id), id);
  Outcome outcome;
  if (const json::value* hold = m.if_contains("hold")) {
    if (!hold->is_string()) return error("hold: a move word is needed", id);
    std::optional<std::pair<int, int>> speed;
    if (const json::value* s = m.if_contains("speed")) {
      const json::array* pair = s->if_array();
      if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_int64() || !(*pair)[1].is_int64())
        return error("speed: [pan, tilt] from 0 to 100", id);
      const int64_t pan = (*pair)[0].get_int64(), tilt = (*pair)[1].get_int64();
      if (pan < 0 || pan > 100 || tilt < 0 || tilt > 100)
        return error("speed: [pan, tilt] from 0 to 100", id);
      speed = std::make_pair(static_cast<int>(pan), static_cast<int>(tilt));
    }
    outcome = gateway.hold(id, std::string(hold->get_string()), speed, client);
    if (outcome.status != 200) return error(outcome.error, id);
    return std::nullopt;
  }
  if (const json::value* release = m.if_contains("release")) {
    if (!release->is_bool() || !release->get_bool()) return error("release: true is needed", id);
    outcome = gateway.release(id, client);
    if (outcome.status != 200) return error(outcome.error, id);
    return std::nullopt;
  }
  if (const json::value* command = m.if_contains("command")) {
    if (!command->is_string()) return error("command: a string is needed", id);
    const std::string text(command->get_string());
    outcome = gateway.command(id, text, client);
    if (outcome.status != 200) return error(outcome.error, id);
    return json::object{
        {"type", "result"}, {"camera", id}, {"command", text}, {"result", outcome.result}};
  }
  return error("a message holds \"hold\", \"release\" or \"command\"", id);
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

template <class Stream>
void shutStream(Stream& stream) {
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream).close();
}

template <class Stream>
class WsSession : public Connection,
                  public EventSink,
                  public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, Server& server, Client client)
      : ws_(std::move(stream)), server_(server), client_(std::move(client)) {
    server_.opened(client_.connection, this);
  }
  ~WsSession() override {
    finish();
    server_.closed(client_.connection, this);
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
      Gateway& gateway = self->server_.gateway();
      gateway.subscribe(self.get());
      self->send(json::object{{"type", "hello"},
                              {"user", self->client_.user},
                              {"hold_ms", gateway.holdMs()},
                              {"cameras", gateway.camerasJson()}});
      self->read();
    });
  }

  void deliver(const std::shared_ptr<const std::string>& event) override {
    if (!open_) return;
    if (out_.size() >= server_.limits().wsBacklog) {
      // A reader this far behind would make the gateway keep every event for it: it goes.
      finish();
      shutStream(ws_.next_layer());
      return;
    }
    out_.push_back(event);
    if (!writing_) writeNext();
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

 private:
  void send(const json::object& message) {
    deliver(std::make_shared<const std::string>(json::serialize(message)));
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
        if (auto reply = handleMessage(self->server_.gateway(), self->client_, text))
          self->send(*reply);
      }
      self->buffer_.consume(self->buffer_.size());
      if (self->open_) self->read();
    });
  }

  void writeNext() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*out_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->finish();
                        return;
                      }
                      self->out_.pop_front();
                      if (self->open_ && !self->out_.empty()) self->writeNext();
                    });
  }

  // Gone for the gateway: no more events, and whatever it holds gets its stop.
  void finish() {
    if (finished_) return;
    finished_ = true;
    open_ = false;
    out_.clear();
    server_.gateway().unsubscribe(this);
    server_.gateway().clientGone(client_.connection);
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  Server& server_;
  Client client_;
  std::deque<std::shared_ptr<const std::string>> out_;
  bool writing_ = false;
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
      const auto value = req[http::field::transfer_encoding];
      if (encodings > 1 || !beast::iequals(value, "chunked"))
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
      moved_ = true;
      std::make_shared<WsSession<Stream>>(std::move(stream_), server_, Client{id_, *user})
          ->start(std::move(req));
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
  Peer peer_;
  std::string headers_;  // a request's headers as they came
  std::optional<http::request_parser<http::string_body>> parser_;
  Response response_;
  bool moved_ = false;
};

}  // namespace

Server::Server(boost::asio::io_context& io, Gateway& gateway, Auth& auth, bool loopbackOnly,
               TlsContext* tls, ServerLimits limits)
    : io_(io),
      gateway_(gateway),
      auth_(auth),
      loopbackOnly_(loopbackOnly),
      tls_(tls),
      limits_(limits),
      acceptor_(io),
      closeTimer_(io),
      admission_(limits.maxClients, limits.reservedForAuthenticated) {}

Server::~Server() = default;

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
      const uint64_t id = ++lastConnection_;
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

void Server::close(std::function<void()> closed) {
  closing_ = true;
  onClosed_ = std::move(closed);
  if (connections_.empty()) {
    auto done = std::move(onClosed_);
    onClosed_ = nullptr;
    boost::asio::post(io_, done);
    return;
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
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
