// The cameras and their lines, on the tools' core: one driver object per camera (core Camera),
// its frames fed to its line's queue and written by the core's Line one frame time apart; who
// holds which camera, the deadman that stops a hold that is no longer repeated, a line that
// fails and comes back, and the end that leaves nothing moving. Everything here runs on the
// loop's thread (the core hands the module's tour threads' frames to it).
#ifndef TOOLS_PTZGATE_GATEWAY_H
#define TOOLS_PTZGATE_GATEWAY_H

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/core.h"
#include "core/line.h"
#include "core/session.h"
#include "ptzgate/config.h"
#include "ptzgate/deadman.h"
#include "ptzgate/line_queue.h"

namespace ptzgate {

using ptztools::Clock;

// Exactly one camera command in ptzhost's words ("left", "goto 3", "tour 1:50:50:2 2:50:50:2");
// the host's own words (wait, help, quit), several commands and control characters are refused.
ptztools::Parsed<ptztools::Command> parseCameraCommand(const std::string& text);

// A connection of a client: a WebSocket, or the HTTP connection a request came on.
struct Client {
  uint64_t connection = 0;
  std::string user;
  // "ops (connection 3)": how other operators see who holds a camera.
  std::string label() const { return user + " (connection " + std::to_string(connection) + ")"; }
};

// What an API call comes to: an HTTP status (200 when the module took the command) and the
// module's result, or an error message.
struct Outcome {
  int status = 200;
  int32_t result = 0;
  std::string error;
  static Outcome failure(int status, std::string error) {
    return Outcome{status, 0, std::move(error)};
  }
};

// Receives the events every client sees (frames written, camera states), as JSON text.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const std::shared_ptr<const std::string>& event) = 0;
};

class Gateway {
 public:
  Gateway(asio::io_context& io, const Config& config, ptztools::Module& module);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Creates the driver objects and opens the lines. A line that cannot be opened fails the start
  // (false, `error` says which and why) unless `waitForLines`: then it is retried like a line
  // that failed later.
  bool start(bool waitForLines, std::string& error);

  Outcome command(uint64_t camera, const std::string& text, const Client& who);
  // Starts or keeps the move `move` (a move or lens word) and arms the deadman; `speed` (host
  // scale, pan and tilt) is set first when it differs from the camera's.
  Outcome hold(uint64_t camera, const std::string& move, std::optional<std::pair<int, int>> speed,
               const Client& who);
  Outcome release(uint64_t camera, const Client& who);
  // A connection closed or dropped: every camera it holds gets its stop now.
  void clientGone(uint64_t connection);

  bool hasCamera(uint64_t camera) const { return byId_.count(camera) != 0; }
  boost::json::value cameraJson(uint64_t camera) const;
  boost::json::value camerasJson() const;
  boost::json::value linesJson() const;
  std::string metrics(std::size_t clients) const;
  int holdMs() const { return holdMs_; }

  void subscribe(EventSink* sink) { sinks_.insert(sink); }
  void unsubscribe(EventSink* sink) { sinks_.erase(sink); }

  // The orderly end: refuses new commands, leaves every camera where it was sent (a tour
  // stopped, a move stopped: the core's camera shutdown), lets each line write what waits and
  // settle, then calls `done`.
  void shutdown(std::function<void()> done);

  // The last resort of a forced exit, from the OS layer's thread: a plain stop written last on
  // each line for every camera that may still move.
  void lastResort();

  // Frames any camera may have waiting before a further command is refused (429) rather than
  // queued without end.
  static constexpr std::size_t kMaxWaiting = 32;
  // How often a failed line is tried again.
  static constexpr std::chrono::seconds kReopenEvery{2};
  // How long a forced exit waits for each line to take a stop.
  static constexpr std::chrono::milliseconds kLastStopWait{100};

 private:
  struct Line;
  struct Cam {
    CameraConfig config;
    Line* line = nullptr;
    std::size_t index = 0;  // on its line
    ptztools::Camera* camera = nullptr;
    // As far as the written frames tell.
    bool moving = false;
    std::string motion;
    std::string lastHex;
    std::string lastText;
    bool touring = false;
    std::optional<Client> holder;
    int32_t heldCode = 0;
    bool moveQueued = false;  // the last frame handed to the line was a move
    bool stopOnReopen = false;
    std::string lastStateSent;
  };
  struct Line {
    LineConfig config;
    std::vector<Cam*> cameras;
    LineQueue queue;
    std::unique_ptr<ptztools::Line> line;
    bool up = false;
    std::string error;
    Clock::time_point nextAttempt{};
    uint64_t written = 0;
    uint64_t lost = 0;
  };

  void enqueue(Cam& cam, const ptztools::OutFrame& frame);
  void written(Line& line, const ptztools::Written& written);
  void lineFailed(Line& line, const std::string& why);
  bool openLine(Line& line);
  void watchLines();
  Outcome run(Cam& cam, const ptztools::Command& command);
  void stop(Cam& cam);
  bool stopOwed(const Cam& cam) const;
  void armDeadman();
  void deadmanFired();
  void setHolder(Cam& cam, std::optional<Client> holder, int32_t code = 0);
  Cam* find(uint64_t camera);
  std::optional<Outcome> refuse(const Cam& cam, const Client& who, bool isStop) const;
  boost::json::object cameraObject(const Cam& cam) const;
  void stateChanged(Cam& cam);
  void broadcast(const boost::json::object& event);

  asio::io_context& io_;
  ptztools::Module& module_;
  const ptztools::LineSettings settings_;
  const int holdMs_;
  ptztools::Session session_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::vector<std::unique_ptr<Cam>> cams_;
  std::map<uint64_t, Cam*> byId_;
  std::map<const ptztools::Camera*, Cam*> byCamera_;
  Deadman deadman_;
  ptztools::Timer deadmanTimer_;
  ptztools::Timer watchTimer_;
  std::set<EventSink*> sinks_;
  bool ending_ = false;
  uint64_t deadmanStops_ = 0;
};

}  // namespace ptzgate

#endif
