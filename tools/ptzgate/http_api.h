// The HTTP front end over the camera service: who may ask (tokens, session cookies, same
// origin, a loopback name without users), the page's files, and the REST API as one table of
// method, path and handler, each handler a thin translation into the service's typed requests.
#ifndef TOOLS_PTZGATE_HTTP_API_H
#define TOOLS_PTZGATE_HTTP_API_H

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ptzgate {

class Server;
struct Snapshot;

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Where a request came from: its TCP connection and the address it came from (for the log and
// the bound on wrong tokens).
struct Peer {
  uint64_t connection = 0;
  std::string address;
};

// The answer to one request (not a WebSocket upgrade).
Response handleRequest(Server& server, const Request& req, const Peer& peer);

// The refusal of a request for where it comes from or who it says it is, or nothing; fills
// `user` when it may go on, and counts the connection as authenticated when it showed who it is.
// `needsUser`: an API call, which needs a token or a session when the gateway has users.
std::optional<Response> checkCaller(Server& server, const Request& req, const Peer& peer,
                                    std::optional<std::string>& user, bool needsUser);

// A camera's snapshot, which is answered once the gateway has fetched it: the camera when `req`
// asks for one and may (`refusal` empty), or the answer that refuses it; nothing when `req` asks
// for something else.
std::optional<uint64_t> snapshotRequest(Server& server, const Request& req, const Peer& peer,
                                        std::optional<Response>& refusal);
// The fetched picture as the answer: a JPEG that nothing can run script from, or the error.
Response snapshotResponse(const Request& req, const Snapshot& snapshot);

Response errorResponse(const Request& req, boost::beast::http::status status,
                       const std::string& message);

}  // namespace ptzgate

#endif
