// The WebSocket front end's messages over the camera service: a client's message
// ({"camera": 1, "hold": "left", "speed": [50, 50]}, {"release": true}, {"take": true},
// {"command": "goto 3"}) turned into the service's typed request, and the reply, if it has one.
// {"watch": [1, 2]} or {"watch": "all"} names the cameras the connection is told about.
#ifndef TOOLS_PTZGATE_WS_MESSAGES_H
#define TOOLS_PTZGATE_WS_MESSAGES_H

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ptzgate/camera_service.h"

namespace ptzgate {

// The cameras a connection watches: these, or every camera (nothing).
using WatchList = std::optional<std::vector<uint64_t>>;

// A hold ends by the deadman unless repeated; a command's move ends after the longest move. A
// watch that names only known cameras goes to `watch` (a connection without it refuses one).
std::optional<boost::json::object> handleMessage(
    CameraService& service, const Operator& who, std::string_view text,
    const std::function<void(const WatchList&)>& watch = nullptr);

// The first message of a connection: {"type": "hello", "user", "role", "hold_ms",
// "max_move_ms", "cameras": [...]}.
boost::json::object helloMessage(const CameraService& service, const Operator& who);

}  // namespace ptzgate

#endif
