// The connections of the HTTP API, the WebSocket and the page, on Boost.Beast: accepting,
// reading and writing, and the limits that keep one client from holding the server (sizes,
// time-outs, a bound on connections, a bound on what waits for a slow reader). What a request
// or a message does is http_api.h's and ws_messages.h's; the events come from event_hub.h.
#ifndef TOOLS_PTZGATE_SERVER_H
#define TOOLS_PTZGATE_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#if PTZGATE_TLS
#include <boost/asio/ssl/context.hpp>
#endif
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ptzgate/admission.h"
#include "ptzgate/auth.h"
#include "ptzgate/camera_pictures.h"
#include "ptzgate/camera_service.h"
#include "ptzgate/event_hub.h"
#include "ptzgate/login_limit.h"

namespace ptzgate {

#if PTZGATE_TLS
using TlsContext = boost::asio::ssl::context;
#else
// A build without TLS (Windows): the server is never given one.
struct TlsContext;
#endif

struct ServerLimits {
  std::size_t maxClients = 2048;
  // Of those, kept for connections that showed a valid token or session: strangers, however
  // many, share the rest, the oldest closed first (Admission).
  std::size_t reservedForAuthenticated = 256;
  // A connection that has not authenticated must send a request's headers within this.
  std::chrono::seconds headerTime{5};
  std::size_t headerBytes = 8 * 1024;
  std::size_t bodyBytes = 64 * 1024;
  std::size_t wsMessageBytes = 64 * 1024;
  // What one message to a WebSocket client holds at most, unless one camera's description or one
  // event is longer by itself: a message of its greeting (with ten thousand cameras one would
  // take megabytes), and an array of events for a client that takes them in batches (every
  // camera may change at once).
  std::size_t wsWriteBytes = 64 * 1024;
  // A request (from its first byte to its last) and a response must each go through in this.
  std::chrono::seconds requestTime{15};
  // A keep-alive connection or a WebSocket with nothing going on is closed after this.
  std::chrono::seconds idleTime{60};
  // Frames that may wait for a WebSocket reader before it is dropped as too slow (its states
  // wait coalesced, one per camera).
  std::size_t wsBacklog = 4096;
  // What the kernel may hold for one client's socket: with 2048 clients, a slow reader must not
  // pin megabytes each before the backlog above sees it fall behind.
  int sendBufferBytes = 256 * 1024;
};

class Connection;

class Server {
 public:
  Server(boost::asio::io_context& io, CameraService& service, Auth& auth, bool loopbackOnly,
         TlsContext* tls, ServerLimits limits = {});
  ~Server();

  // Binds and listens; false with `error` when it cannot.
  bool listen(const std::string& host, uint16_t port, std::string& error);
  boost::asio::ip::tcp::endpoint endpoint() const;
  // Stops accepting and closes every connection; a WebSocket client gets a moment to answer
  // the closing handshake. `closed` runs once every connection is gone.
  void close(std::function<void()> closed);

  std::size_t clients() const { return connections_.size(); }

  // Ends the WebSocket connections of these users (a reload removed them, or gave them a new
  // token): what they hold gets its stop, as when a connection drops.
  void endUsers(const std::vector<std::string>& users);

  // Used by the connections.
  boost::asio::io_context& io() { return io_; }
  CameraService& service() { return service_; }
  EventHub& events() { return events_; }
  Auth& auth() { return auth_; }
  CameraPictures& pictures() { return *pictures_; }
  // The cameras' snapshots and video pages that the page shows (none until this is called).
  void showPictures(const Config& config);
  bool loopbackOnly() const { return loopbackOnly_; }
  bool tls() const { return tls_ != nullptr; }
  const ServerLimits& limits() const { return limits_; }
  uint64_t nextConnectionId() { return service_.newConnection(); }
  // The one connection id of a user's REST calls, whatever TCP connection they come on.
  uint64_t restConnection(const std::string& user);
  LoginLimit& loginLimit() { return loginLimit_; }
  // Connection `id` showed a valid token or session.
  void authenticated(uint64_t id) { admission_.authenticated(id); }
  bool isAuthenticated(uint64_t id) const { return admission_.isAuthenticated(id); }
  // `c` is connection `id` now (an HTTP connection becomes a WebSocket under the same id).
  void opened(uint64_t id, Connection* c) { connections_[id] = c; }
  void closed(uint64_t id, Connection* c);

 private:
  void accept();
  // Every connection's id: a snapshot to go through while connections end.
  std::vector<uint64_t> ids() const;

  boost::asio::io_context& io_;
  CameraService& service_;
  EventHub events_;
  std::map<std::string, uint64_t> restConnections_;
  Auth& auth_;
  const bool loopbackOnly_;
  TlsContext* tls_;
  ServerLimits limits_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer closeTimer_;
  std::map<uint64_t, Connection*> connections_;
  Admission admission_;
  LoginLimit loginLimit_;
  bool closing_ = false;
  std::function<void()> onClosed_;
  // Last, so that it goes first: a connection waiting for a snapshot goes with it, and tells
  // the server while the server's bookkeeping is still there.
  std::unique_ptr<CameraPictures> pictures_;
};

// Every connection, for Server::close.
class Connection {
 public:
  virtual ~Connection() = default;
  // Ends the connection: politely (a WebSocket's closing handshake), or at once.
  virtual void shut(bool now) = 0;
  // The user it was opened for, when it keeps one (a WebSocket); else empty.
  virtual std::string user() const { return ""; }
};

}  // namespace ptzgate

#endif
