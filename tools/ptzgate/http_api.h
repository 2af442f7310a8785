// The HTTP front end over the camera service: who may ask (tokens, session cookies, same
// origin, a loopback name without users), the page's files, and the REST API as one table of
// method, path and handler, each handler a thin translation into the service's typed requests.
#ifndef TOOLS_PTZGATE_HTTP_API_H
#define TOOLS_PTZGATE_HTTP_API_H

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <utility>

namespace ptzgate {

class Server;
struct Snapshot;

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The answer to one request (not a WebSocket upgrade) from `peer` (its address, for the log).
Response handleRequest(Server& server, const Request& req, const std::string& peer);

// The problem with where a request comes from, or nothing; fills `user` when it may go on.
// `needsUser`: an API call, which needs a token or a session when the gateway has users.
std::optional<std::pair<boost::beast::http::status, std::string>> checkCaller(
    Server& server, const Request& req, std::optional<std::string>& user, bool needsUser);

// A camera's snapshot, which is answered once the gateway has fetched it: the camera when `req`
// asks for one and may (`refusal` empty), or the answer that refuses it; nothing when `req` asks
// for something else.
std::optional<uint64_t> snapshotRequest(Server& server, const Request& req,
                                        std::optional<Response>& refusal);
// The fetched picture as the answer: a JPEG that nothing can run script from, or the error.
Response snapshotResponse(const Request& req, const Snapshot& snapshot);

Response errorResponse(const Request& req, boost::beast::http::status status,
                       const std::string& message);

}  // namespace ptzgate

#endif
