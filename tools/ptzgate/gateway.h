// The cameras and their lines: one driver object per camera, its frames fed to its line's queue
// and written one frame time apart; who holds which camera, the deadman that stops a hold that
// is no longer repeated, a line that fails and comes back, and the end that leaves nothing
// moving. Everything here runs on the loop's thread, except the module's tour threads, which
// only hand frames to a line's queue.
#ifndef TOOLS_PTZGATE_GATEWAY_H
#define TOOLS_PTZGATE_GATEWAY_H

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ptzgate/config.h"
#include "ptzgate/deadman.h"
#include "ptzgate/host_adapter.h"
#include "ptzgate/line_queue.h"

namespace ptzgate {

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
  Gateway(boost::asio::io_context& io, const Config& config, HostModule& module);
  // Releases what is left (the shutdown normally has).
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

  // The orderly end: refuses new commands, stops every camera that moves or tours, lets each line
  // write what waits, then releases the driver objects. `done(true)` once that is over, or
  // `done(false)` when a line did not drain within `bound`.
  void shutdown(std::chrono::milliseconds bound, std::function<void(bool)> done);

  // The last resort when the end is forced: a plain stop straight onto each open line for every
  // camera that may still move, without the module. Never blocks.
  void emergencyStops();

  // Frames a tour thread may have waiting per camera before its next frame waits for room, so
  // that a tour with zero dwell cannot fill memory; and frames any camera may have waiting
  // before a further command is refused (429) rather than queued without end.
  static constexpr std::size_t kTourBacklog = 8;
  static constexpr std::size_t kMaxWaiting = 32;
  // How often a failed line is tried again, and how often open lines are checked for a hang-up.
  static constexpr std::chrono::seconds kReopenEvery{2};

 private:
  struct Line;
  struct Camera {
    Gateway* gateway = nullptr;
    CameraConfig config;
    Line* line = nullptr;
    std::size_t index = 0;  // on its line
    PtzDrv* drv = nullptr;
    // As far as the written frames tell.
    bool moving = false;
    std::string motion;
    std::string lastHex;
    std::string lastText;
    bool touring = false;
    uint16_t speed = 0;
    std::optional<Client> holder;
    int32_t heldCode = 0;
    // The class of the last frame handed to the line, which may still be waiting.
    std::atomic<int> lastQueued{static_cast<int>(FrameClass::Other)};
    // Set before a tour is stopped: its thread's frames then never wait for room, since the stop
    // waits for that thread.
    std::atomic<bool> tourEnding{false};
    bool stopOnReopen = false;
    std::string lastStateSent;
  };
  struct Line {
    explicit Line(boost::asio::io_context& io) : pace(io) {}
    LineConfig config;
    std::vector<Camera*> cameras;
    std::unique_ptr<boost::asio::serial_port> port;
    boost::asio::steady_timer pace;
    bool writing = false;
    QueuedFrame current;
    std::string error;
    std::chrono::steady_clock::time_point nextAttempt{};
    uint64_t written = 0;
    // Guarded by mutex: touched by tour threads too.
    std::mutex mutex;
    std::condition_variable room;
    LineQueue queue;
    bool ok = false;
    uint64_t lost = 0;
  };

  static int32_t PTZ_CALL sendFrame(PtzDrv* drv, uint32_t port, const uint8_t* frame,
                                    uint32_t length, uint32_t extra);
  void enqueue(Camera& camera, const uint8_t* frame);
  void pump(Line& line);
  void written(Line& line, const QueuedFrame& frame);
  void lineFailed(Line& line, const std::string& why);
  bool openLine(Line& line);
  void watchLines();
  int32_t control(Camera& camera, const ModuleCommand& command);
  int32_t stop(Camera& camera);
  bool stopOwed(const Camera& camera) const;
  void armDeadman();
  void deadmanFired();
  void setHolder(Camera& camera, std::optional<Client> holder, int32_t code = 0);
  Camera* find(uint64_t camera);
  std::optional<Outcome> refuse(const Camera& camera, const Client& who, bool isStop) const;
  boost::json::object cameraObject(const Camera& camera) const;
  void stateChanged(Camera& camera);
  void broadcast(const boost::json::object& event);
  void drainCheck(std::chrono::steady_clock::time_point deadline, std::function<void(bool)> done);
  void releaseDrivers();

  boost::asio::io_context& io_;
  HostModule& module_;
  const CommParam commParam_;
  const std::chrono::nanoseconds frameTime_;
  const int holdMs_;
  std::thread::id loopThread_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::vector<std::unique_ptr<Camera>> cameras_;
  std::map<uint64_t, Camera*> byId_;
  Deadman deadman_;
  boost::asio::steady_timer deadmanTimer_;
  boost::asio::steady_timer watchTimer_;
  boost::asio::steady_timer drainTimer_;
  std::set<EventSink*> sinks_;
  bool ending_ = false;
  uint64_t deadmanStops_ = 0;
};

}  // namespace ptzgate

#endif
