#include "ptzgate/http_api.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json.hpp>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "ptzgate/camera_json.h"
#include "ptzgate/camera_pictures.h"
#include "ptzgate/command_words.h"
#include "ptzgate/log.h"
#include "ptzgate/server.h"
#include "web_assets.h"

namespace ptzgate {
namespace {

namespace http = boost::beast::http;
namespace json = boost::json;

constexpr const char* kCookie = "ptzgate_session";

Response jsonResponse(const Request& req, http::status status, const json::value& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = json::serialize(body);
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

// Decimal digits only, up to `max`.
std::optional<uint64_t> decimal(std::string_view text, uint64_t max) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  const uint64_t value = std::stoull(std::string(text));
  if (value > max) return std::nullopt;
  return value;
}

// ---- the calls ----

// Who tried a token, for the log: the peer, the user a login named, and the call a Bearer token
// came with, all shown harmlessly; never the token.
std::string tokenTry(const Request& req, const Peer& peer, const std::string& user) {
  const bool login = req.target() == "/api/v1/login";
  std::string line =
      std::string(login ? "login" : "Bearer token") + " refused from " + peer.address;
  if (!user.empty()) line += " for user " + ptztools::quoted(std::string_view(user).substr(0, 64));
  if (!login) {
    std::string_view target(req.target().data(), req.target().size());
    target = target.substr(0, std::min<std::size_t>(target.find('?'), 200));
    line += " on " + std::string(req.method_string()) + " " + ptztools::quoted(target);
  }
  return line;
}

// A token is checked only while its peer is within the bound on wrong ones (LoginLimit); the
// refusal otherwise.
std::optional<Response> overTheBound(Server& server, const Request& req, const Peer& peer,
                                     const std::string& user) {
  const auto verdict = server.loginLimit().check(peer.address, LoginLimit::Clock::now());
  if (verdict.allowed) return std::nullopt;
  if (verdict.toLog != 0)
    logWarning(tokenTry(req, peer, user) + " unchecked: too many wrong tokens (" +
               std::to_string(verdict.toLog) + " refused so since the last line); it may " +
               "try again in " + std::to_string(verdict.retryAfter.count()) + "s");
  Response res = errorResponse(req, http::status::too_many_requests,
                               "too many wrong tokens from this address; try again later");
  res.set(http::field::retry_after, std::to_string(verdict.retryAfter.count()));
  return res;
}

// Over the bound a stop with the right token is still carried out: the operator may share the
// guesser's address (a NAT, the TLS proxy in front), and a camera must not go on moving for
// that. The answer stays the refusal every request gets then, so it tells no right token from
// a wrong one.
void stopOverTheBound(Server& server, const Request& req, std::string_view token) {
  constexpr std::string_view prefix = "/api/v1/cameras/";
  constexpr std::string_view suffix = "/commands";
  const std::string_view target(req.target().data(), req.target().size());
  if (req.method() != http::verb::post || target.rfind(prefix, 0) != 0 ||
      target.size() <= prefix.size() + suffix.size() ||
      target.substr(target.size() - suffix.size()) != suffix)
    return;
  const auto camera = decimal(
      target.substr(prefix.size(), target.size() - prefix.size() - suffix.size()), UINT64_MAX);
  std::string error;
  const auto body = jsonBody(req, error);
  const json::value* command = body ? body->if_contains("command") : nullptr;
  if (!camera || command == nullptr || !command->is_string()) return;
  const auto parsed = parseCameraCommand(std::string(command->get_string()));
  if (!parsed.ok() || parsed.value.code != PTZ_STOP) return;
  const auto user = server.auth().checkToken(token);
  if (!user || !server.service().hasCamera(*camera)) return;
  Operator who;
  who.frontEnd = FrontEnd::Http;
  who.user = *user;
  who.connection = server.restConnection(*user);
  who.role = server.auth().role(*user);
  // After the answer has gone: the time it takes tells nothing either.
  boost::asio::post(server.io(), [&server, id = *camera, who] {
    server.service().stop(id, who);
    logWarning("carried out a stop of camera " + std::to_string(id) + " for user " +
               ptztools::quoted(who.user) + " over the bound on wrong tokens from its address");
  });
}

Response wrongToken(Server& server, const Request& req, const Peer& peer, const std::string& user) {
  server.loginLimit().failed(peer.address, LoginLimit::Clock::now());
  logWarning(tokenTry(req, peer, user));
  return errorResponse(req, http::status::unauthorized, "wrong token");
}

// One call: the request, who asks, and what its path named.
struct Call {
  Server& server;
  CameraService& service;
  const Request& req;
  const Peer& peer;
  const std::optional<std::string>& user;
  uint64_t camera = 0;  // {camera}
  uint8_t preset = 0;   // {preset}

  // The REST caller as the service's operator: one per user, whatever connection it comes on
  // (a REST client is not a session), so a user's commands may follow its own moves.
  Operator who() const {
    Operator o;
    o.frontEnd = FrontEnd::Http;
    o.user = user.value_or("local");
    o.connection = server.restConnection(o.user);
    o.role = server.auth().role(o.user);
    return o;
  }
};

Response outcomeResponse(const Call& call, const Outcome& outcome) {
  if (!outcome.ok())
    return errorResponse(call.req, static_cast<http::status>(httpStatus(outcome.status)),
                         outcome.message);
  json::object body{{"result", outcome.result}};
  if (outcome.speedStored && !*outcome.speedStored) {
    body["stored"] = false;
    body["warning"] = outcome.notStoredWhy;
  }
  return jsonResponse(call.req, http::status::ok, body);
}

Response getSession(Call& call) {
  json::object o{{"auth_required", call.server.auth().required()}};
  if (call.user)
    o["user"] = *call.user;
  else
    o["user"] = nullptr;
  return jsonResponse(call.req, http::status::ok, o);
}

Response postLogin(Call& call) {
  Auth& auth = call.server.auth();
  if (!auth.required())
    return jsonResponse(call.req, http::status::ok, json::object{{"user", "local"}});
  std::string error;
  auto body = jsonBody(call.req, error);
  if (!body) return errorResponse(call.req, http::status::bad_request, error);
  const json::value* token = body->if_contains("token");
  if (token == nullptr || !token->is_string())
    return errorResponse(call.req, http::status::bad_request, "token: a string is needed");
  // A user the form named, for the log only: the token alone says who it is.
  const json::value* named = body->if_contains("user");
  const std::string namedText = named && named->is_string() ? std::string(named->get_string()) : "";
  if (auto refused = overTheBound(call.server, call.req, call.peer, namedText))
    return std::move(*refused);
  const auto who = auth.checkToken(std::string_view(token->get_string()));
  if (!who) return wrongToken(call.server, call.req, call.peer, namedText);
  call.server.authenticated(call.peer.connection);
  const std::string cookie = auth.openSession(*who, Auth::Clock::now());
  if (cookie.empty())
    return errorResponse(call.req, http::status::internal_server_error, "no random numbers");
  Response res = jsonResponse(call.req, http::status::ok, json::object{{"user", *who}});
  res.set(http::field::set_cookie, std::string(kCookie) + "=" + cookie +
                                       "; HttpOnly; SameSite=Strict; Path=/" +
                                       (call.server.tls() ? "; Secure" : ""));
  return res;
}

Response postLogout(Call& call) {
  if (auto cookie = cookieValue(call.req[http::field::cookie], kCookie))
    call.server.auth().closeSession(*cookie);
  Response res = jsonResponse(call.req, http::status::ok, json::object{});
  res.set(http::field::set_cookie,
          std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  return res;
}

Response getMetrics(Call& call) {
  Response res{http::status::ok, call.req.version()};
  res.set(http::field::content_type, "text/plain; version=0.0.4");
  res.body() = metricsText(call.service, call.server.clients());
  return res;
}

Response getCameras(Call& call) {
  return jsonResponse(call.req, http::status::ok, camerasJson(call.service));
}

Response getLines(Call& call) {
  return jsonResponse(call.req, http::status::ok, linesJson(call.service));
}

Response getCamera(Call& call) {
  return jsonResponse(call.req, http::status::ok,
                      cameraJson(call.service, *call.service.state(call.camera)));
}

// {"command": "left"} in ptzhost's words; a move ends after "for_ms" (at most the longest move
// the configuration allows, which is also what a move without it gets).
Response postCommand(Call& call) {
  std::string error;
  auto body = jsonBody(call.req, error);
  if (!body) return errorResponse(call.req, http::status::bad_request, error);
  const json::value* command = body->if_contains("command");
  if (command == nullptr || !command->is_string())
    return errorResponse(call.req, http::status::bad_request, "command: a string is needed");
  std::chrono::milliseconds length = call.service.maxMove();
  if (const json::value* forMs = body->if_contains("for_ms")) {
    const int64_t ms = forMs->is_int64() ? forMs->get_int64() : -1;
    if (ms < 1 || ms > length.count())
      return errorResponse(
          call.req, http::status::bad_request,
          "for_ms: a move's length from 1 to " + std::to_string(length.count()) + " ms");
    length = std::chrono::milliseconds(ms);
  }
  const auto parsed = parseCameraCommand(std::string(command->get_string()));
  if (!parsed.ok()) return errorResponse(call.req, http::status::bad_request, parsed.error);
  return outcomeResponse(call, call.service.execute(call.camera, call.who(), parsed.value,
                                                    MoveEnd::afterTime(length)));
}

Response getPresets(Call& call) {
  return jsonResponse(call.req, http::status::ok, presetsJson(call.service, call.camera));
}

// The preset's name from {"name": "gate"} (absent: for a set, the name it had).
std::optional<std::string> presetName(Call& call, bool required, std::string& error) {
  if (call.req.body().empty() && !required) return std::nullopt;
  auto body = jsonBody(call.req, error);
  if (!body) return std::nullopt;
  const json::value* name = body->if_contains("name");
  if (name == nullptr && !required) return std::nullopt;
  if (name == nullptr || !name->is_string()) {
    error = "name: a string is needed";
    return std::nullopt;
  }
  return std::string(name->get_string());
}

// Stores where the camera is as the preset, named when a name is given.
Response postPreset(Call& call) {
  std::string error;
  auto name = presetName(call, false, error);
  if (!error.empty()) return errorResponse(call.req, http::status::bad_request, error);
  return outcomeResponse(call, call.service.setPreset(call.camera, call.who(), call.preset, name));
}

Response putPresetName(Call& call) {
  std::string error;
  auto name = presetName(call, true, error);
  if (!name) return errorResponse(call.req, http::status::bad_request, error);
  return outcomeResponse(call,
                         call.service.namePreset(call.camera, call.who(), call.preset, *name));
}

Response deletePreset(Call& call) {
  return outcomeResponse(call, call.service.clearPreset(call.camera, call.who(), call.preset));
}

// Where the page finds the camera's picture: its snapshot here, its video page (to frame).
Response getPicture(Call& call) {
  const CameraPictures& pictures = call.server.pictures();
  json::object o;
  if (pictures.hasSnapshot(call.camera))
    o["snapshot"] = "/api/v1/cameras/" + std::to_string(call.camera) + "/snapshot";
  else
    o["snapshot"] = nullptr;
  const std::string video = pictures.video(call.camera);
  if (video.empty())
    o["video"] = nullptr;
  else
    o["video"] = video;
  return jsonResponse(call.req, http::status::ok, o);
}

Response postTake(Call& call) {
  return outcomeResponse(call, call.service.take(call.camera, call.who()));
}

// ---- the table ----

struct Route {
  http::verb method;
  std::string_view path;  // "{camera}" and "{preset}" stand for a path segment
  bool open;              // answered without a user (the page's login and its session check)
  Response (*handler)(Call&);
};

const Route kRoutes[] = {
    {http::verb::get, "/api/v1/session", true, getSession},
    {http::verb::post, "/api/v1/login", true, postLogin},
    {http::verb::post, "/api/v1/logout", false, postLogout},
    {http::verb::get, "/metrics", false, getMetrics},
    {http::verb::get, "/api/v1/cameras", false, getCameras},
    {http::verb::get, "/api/v1/lines", false, getLines},
    {http::verb::get, "/api/v1/cameras/{camera}", false, getCamera},
    {http::verb::post, "/api/v1/cameras/{camera}/commands", false, postCommand},
    {http::verb::get, "/api/v1/cameras/{camera}/presets", false, getPresets},
    {http::verb::post, "/api/v1/cameras/{camera}/presets/{preset}", false, postPreset},
    {http::verb::put, "/api/v1/cameras/{camera}/presets/{preset}", false, putPresetName},
    {http::verb::delete_, "/api/v1/cameras/{camera}/presets/{preset}", false, deletePreset},
    {http::verb::post, "/api/v1/cameras/{camera}/take", false, postTake},
    {http::verb::get, "/api/v1/cameras/{camera}/picture", false, getPicture},
};

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/', 1);
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path = path.substr(slash);
  }
  return out;
}

// How `target` fits `route`'s path: not at all, or with its segments as written (the camera
// and preset still to be checked).
struct Match {
  bool fits = false;
  std::string_view camera, preset;
};

Match match(const Route& route, const std::vector<std::string_view>& target) {
  Match m;
  const auto pattern = segments(route.path);
  if (pattern.size() != target.size()) return m;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "/{camera}") {
      m.camera = target[i].substr(1);
    } else if (pattern[i] == "/{preset}") {
      m.preset = target[i].substr(1);
    } else if (pattern[i] != target[i]) {
      return m;
    }
  }
  m.fits = true;
  return m;
}

Response pageFile(Server& server, const Request& req, std::string_view target) {
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return errorResponse(req, http::status::method_not_allowed, "the page is read only");
  const WebAsset* asset = findWebAsset(target);
  if (asset == nullptr) return errorResponse(req, http::status::not_found, "no such page");
  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, std::string(asset->contentType));
  res.set("X-Content-Type-Options", "nosniff");
  // The page's own policy (in its head) lets frames load from anywhere over HTTP(S); this one
  // narrows that to the cameras' video pages, which the configuration names.
  const std::string& frames = server.pictures().frameSources();
  res.set("Content-Security-Policy",
          "frame-ancestors 'none'; frame-src " + (frames.empty() ? "'none'" : frames));
  res.body() = std::string(asset->body);
  return res;
}

}  // namespace

std::optional<uint64_t> snapshotRequest(Server& server, const Request& req, const Peer& peer,
                                        std::optional<Response>& refusal) {
  std::string_view target(req.target().data(), req.target().size());
  target = target.substr(0, target.find('?'));
  const auto path = segments(target);
  if (path.size() != 5 || path[0] != "/api" || path[1] != "/v1" || path[2] != "/cameras" ||
      path[4] != "/snapshot")
    return std::nullopt;
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    refusal = errorResponse(req, http::status::method_not_allowed, "method not allowed");
    return 0;
  }
  std::optional<std::string> user;
  if (auto refused = checkCaller(server, req, peer, user, true)) {
    refusal = std::move(refused);
    return 0;
  }
  const std::string_view named = path[3].substr(1);
  const auto id = decimal(named, UINT64_MAX >> 11);
  if (!id || !server.service().hasCamera(*id) || !server.pictures().hasSnapshot(*id)) {
    refusal =
        errorResponse(req, http::status::not_found, "no snapshot of camera " + std::string(named));
    return 0;
  }
  return *id;
}

Response snapshotResponse(const Request& req, const Snapshot& snapshot) {
  if (snapshot.status != 200)
    return errorResponse(req, static_cast<http::status>(snapshot.status), snapshot.error);
  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, "image/jpeg");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // Opened on its own, the picture is still only a picture.
  res.set("Content-Security-Policy", "default-src 'none'; sandbox");
  res.body() = snapshot.jpeg;
  return res;
}

Response errorResponse(const Request& req, http::status status, const std::string& message) {
  Response res = jsonResponse(req, status, json::object{{"error", message}});
  // The scheme a program is to answer with.
  if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
  return res;
}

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
    if (auto refused = overTheBound(server, req, peer, "")) {
      stopOverTheBound(server, req, *token);
      return refused;
    }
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

Response handleRequest(Server& server, const Request& req, const Peer& peer) {
  std::string_view target(req.target().data(), req.target().size());
  target = target.substr(0, target.find('?'));
  const bool api = target.substr(0, 5) == "/api/" || target == "/metrics";
  const auto path = segments(target);
  const http::verb method = req.method() == http::verb::head ? http::verb::get : req.method();
  const Route* found = nullptr;
  Match fit;
  bool otherMethod = false;
  for (const Route& route : kRoutes) {
    const Match m = match(route, path);
    if (!m.fits) continue;
    if (route.method != method) {
      otherMethod = true;
      continue;
    }
    found = &route;
    fit = m;
    break;
  }
  std::optional<std::string> user;
  if (auto refused = checkCaller(server, req, peer, user, api && !(found && found->open)))
    return std::move(*refused);
  if (!api) return pageFile(server, req, target);
  if (!found && !otherMethod)
    return errorResponse(req, http::status::not_found, "no such API call");
  Call call{server, server.service(), req, peer, user};
  // Any path that names a camera answers for an unknown one first, whatever the method.
  if (found ? !fit.camera.empty() : target.rfind("/api/v1/cameras/", 0) == 0) {
    const std::string_view named = found             ? fit.camera
                                   : path.size() > 3 ? path[3].substr(1)
                                                     : std::string_view();
    const auto id = decimal(named, UINT64_MAX >> 11);
    if (!id || !call.service.hasCamera(*id))
      return errorResponse(req, http::status::not_found, "no camera " + std::string(named));
    call.camera = *id;
  }
  if (!found) return errorResponse(req, http::status::method_not_allowed, "method not allowed");
  if (!fit.preset.empty()) {
    const auto preset = decimal(fit.preset, 255);
    if (!preset)
      return errorResponse(req, http::status::not_found,
                           "no preset " + std::string(fit.preset) + " (0 to 255)");
    call.preset = static_cast<uint8_t>(*preset);
  }
  return found->handler(call);
}

}  // namespace ptzgate
