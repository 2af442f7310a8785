// The WebSocket front end's messages over the camera service: a client's message
// ({"camera": 1, "hold": "left", "speed": [50, 50]}, {"release": true}, {"take": true},
// {"command": "goto 3"}) turned into the service's typed request, and the reply, if it has one.
// {"watch": [1, 2]} or {"watch": "all"} names the cameras the connection is told about.
#ifndef TOOLS_PTZGATE_WS_MESSAGES_H
#define TOOLS_PTZGATE_WS_MESSAGES_H

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// What a connection is told as it opens, a message at a time so that no message grows with the
// gateway's cameras: first {"type": "hello", "user", "role", "hold_ms", "max_move_ms",
// "camera_count", "cameras": [the first ones], "more"}, then while "more" is true
// {"type": "cameras", "cameras": [the next ones], "more"}. A message describes at most
// kCamerasPerMessage cameras in at most `maxBytes` (a camera longer than that alone goes alone).
// The cameras are those there were at the start: one added meanwhile is told by its state, one
// removed is left out.
class Greeting {
 public:
  static constexpr std::size_t kCamerasPerMessage = 256;

  Greeting(const CameraService& service, Operator who, std::size_t maxBytes);
  // Whether every message has been taken.
  bool done() const { return helloSent_ && next_ >= cameras_.size(); }
  // The next message's text (the hello first); once done(), nothing.
  std::optional<std::string> next();

 private:
  const CameraService& service_;
  const Operator who_;
  const std::size_t maxBytes_;
  std::vector<uint64_t> cameras_;
  std::size_t next_ = 0;  // the first of cameras_ not yet described
  bool helloSent_ = false;
};

}  // namespace ptzgate

#endif
