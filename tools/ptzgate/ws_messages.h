// The WebSocket front end's messages over the camera service: a client's message
// ({"camera": 1, "hold": "left", "speed": [50, 50]}, {"release": true}, {"take": true},
// {"command": "goto 3"}) turned into the service's typed request, and the reply, if it has one.
#ifndef TOOLS_PTZGATE_WS_MESSAGES_H
#define TOOLS_PTZGATE_WS_MESSAGES_H

#include <boost/json/object.hpp>
#include <optional>
#include <string_view>

#include "ptzgate/camera_service.h"

namespace ptzgate {

// A hold ends by the deadman unless repeated; a command's move ends after the longest move.
std::optional<boost::json::object> handleMessage(CameraService& service, const Operator& who,
                                                 std::string_view text);

// The first message of a connection: {"type": "hello", "user", "role", "hold_ms",
// "max_move_ms", "cameras": [...]}.
boost::json::object helloMessage(const CameraService& service, const Operator& who);

}  // namespace ptzgate

#endif
