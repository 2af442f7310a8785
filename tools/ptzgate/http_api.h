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

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The answer to one request (not a WebSocket upgrade) from `peer` (its address, for the log).
Response handleRequest(Server& server, const Request& req, const std::string& peer);

// The problem with where a request comes from, or nothing; fills `user` when it may go on.
// `needsUser`: an API call, which needs a token or a session when the gateway has users.
std::optional<std::pair<boost::beast::http::status, std::string>> checkCaller(
    Server& server, const Request& req, std::optional<std::string>& user, bool needsUser);

Response errorResponse(const Request& req, boost::beast::http::status status,
                       const std::string& message);

}  // namespace ptzgate

#endif
