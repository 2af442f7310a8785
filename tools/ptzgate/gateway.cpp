#include "ptzgate/gateway.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <unordered_map>

namespace ptzgate {
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// SendFn tells us only the driver object, so its frames find their camera through this table.
// Filled before any command and emptied only after every driver object is released.
struct Registry {
  std::mutex mutex;
  std::unordered_map<PtzDrv*, void*> cameras;
};
Registry& registry() {
  static Registry* r = new Registry;  // outlives every tour thread
  return *r;
}

int64_t epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prometheus label values: backslash, quote and newline escaped.
std::string labelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

Gateway::Gateway(boost::asio::io_context& io, const Config& config, HostModule& module)
    : io_(io),
      module_(module),
      commParam_(module.commParam()),
      frameTime_(module.frameTime()),
      holdMs_(config.holdMs),
      deadman_(std::chrono::milliseconds(config.holdMs)),
      deadmanTimer_(io),
      watchTimer_(io),
      drainTimer_(io) {
  for (const LineConfig& lineConfig : config.lines) {
    auto line = std::make_unique<Line>(io);
    line->config = lineConfig;
    for (const CameraConfig& cameraConfig : lineConfig.cameras) {
      auto camera = std::make_unique<Camera>();
      camera->gateway = this;
      camera->config = cameraConfig;
      camera->line = line.get();
      camera->index = line->cameras.size();
      line->cameras.push_back(camera.get());
      byId_[cameraConfig.id] = camera.get();
      cameras_.push_back(std::move(camera));
    }
    lines_.push_back(std::move(line));
  }
}

Gateway::~Gateway() { releaseDrivers(); }

bool Gateway::start(bool waitForLines, std::string& error) {
  loopThread_ = std::this_thread::get_id();
  for (std::size_t port = 0; port < lines_.size(); ++port) {
    for (Camera* camera : lines_[port]->cameras) {
      camera->drv = module_.create(camera->config.id, &Gateway::sendFrame);
      if (camera->drv == nullptr) {
        error =
            "the module could not create a driver for camera " + std::to_string(camera->config.id);
        return false;
      }
      {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().cameras[camera->drv] = camera;
      }
      // The line's index is the module's port, the camera's address on it its address.
      camera->drv->SetLink(static_cast<uint32_t>(port), camera->config.address, 0);
      camera->speed = moduleSpeed(camera->drv);
    }
  }
  for (auto& line : lines_) {
    if (!openLine(*line) && !waitForLines) {
      error = line->error;
      return false;
    }
    if (!line->ok)
      std::fprintf(stderr, "ptzgate: %s; trying again every %llds\n", line->error.c_str(),
                   static_cast<long long>(kReopenEvery.count()));
  }
  watchLines();
  return true;
}

bool Gateway::openLine(Line& line) {
  std::string why;
  auto port = ptzgate::openLine(io_, line.config.device, commParam_, why);
  line.nextAttempt = Clock::now() + kReopenEvery;
  if (!port) {
    line.error = why;
    return false;
  }
  line.port = std::move(port);
  {
    std::lock_guard<std::mutex> lock(line.mutex);
    line.ok = true;
  }
  line.error.clear();
  return true;
}

void Gateway::watchLines() {
  watchTimer_.expires_after(std::chrono::milliseconds(500));
  watchTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || ending_) return;
    for (auto& line : lines_) {
      if (line->port && lineHungUp(*line->port))
        lineFailed(*line, line->config.device + " hung up");
      if (line->port || Clock::now() < line->nextAttempt) continue;
      if (!openLine(*line)) continue;
      std::fprintf(stderr, "ptzgate: %s is back\n", line->config.device.c_str());
      for (Camera* camera : line->cameras) {
        // It may have been moving when the line went: the stop it was owed goes out now.
        if (camera->stopOnReopen) stop(*camera);
        camera->stopOnReopen = false;
        stateChanged(*camera);
      }
      pump(*line);
    }
    watchLines();
  });
}

void Gateway::lineFailed(Line& line, const std::string& why) {
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(line.mutex);
    if (!line.ok) return;
    line.ok = false;
    dropped = line.queue.clear();
    line.lost += dropped;
  }
  line.room.notify_all();
  line.error = why;
  std::fprintf(stderr, "ptzgate: line %s failed: %s; trying again every %llds\n",
               line.config.device.c_str(), why.c_str(),
               static_cast<long long>(kReopenEvery.count()));
  if (line.port) closeLine(*line.port, true);
  line.port.reset();
  line.pace.cancel();
  line.writing = false;
  line.nextAttempt = Clock::now() + kReopenEvery;
  for (Camera* camera : line.cameras) {
    // Nothing can stop it now; the line owes it a stop when it is back.
    if (stopOwed(*camera)) camera->stopOnReopen = true;
    deadman_.disarm(camera->config.id);
    camera->holder.reset();
    stateChanged(*camera);
  }
}

int32_t PTZ_CALL Gateway::sendFrame(PtzDrv* drv, uint32_t, const uint8_t* frame, uint32_t length,
                                    uint32_t) {
  Camera* camera = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().cameras.find(drv);
    if (it != registry().cameras.end()) camera = static_cast<Camera*>(it->second);
  }
  if (camera == nullptr || frame == nullptr || length != PELCOD_FRAME_LENGTH) return 0;
  camera->gateway->enqueue(*camera, frame);
  return 0;
}

void Gateway::enqueue(Camera& camera, const uint8_t* frame) {
  QueuedFrame queued;
  queued.camera = camera.index;
  queued.frameClass = describeFrame(frame, PELCOD_FRAME_LENGTH).frameClass;
  std::copy(frame, frame + PELCOD_FRAME_LENGTH, queued.bytes.begin());
  Line& line = *camera.line;
  const bool onLoop = std::this_thread::get_id() == loopThread_;
  {
    std::unique_lock<std::mutex> lock(line.mutex);
    if (!onLoop) {
      // A tour thread returns at once while the line keeps up; one that runs ahead of it (zero
      // dwell on a busy line) waits for room instead of filling memory. Never while its tour
      // is being stopped: the stop waits for this very thread.
      line.room.wait_for(lock, std::chrono::seconds(5), [&] {
        return line.queue.waiting(camera.index) < kTourBacklog || !line.ok ||
               camera.tourEnding.load();
      });
    }
    if (!line.ok) {
      ++line.lost;
      return;
    }
    line.queue.push(queued);
    camera.lastQueued.store(static_cast<int>(queued.frameClass));
  }
  if (onLoop) {
    pump(line);
  } else {
    boost::asio::post(io_, [this, &line] { pump(line); });
  }
}

void Gateway::pump(Line& line) {
  if (line.writing || !line.port) return;
  std::optional<QueuedFrame> next;
  {
    std::lock_guard<std::mutex> lock(line.mutex);
    next = line.queue.pop();
  }
  if (!next) return;
  line.room.notify_all();
  line.writing = true;
  line.current = *next;
  const Clock::time_point started = Clock::now();
  boost::asio::async_write(
      *line.port, boost::asio::buffer(line.current.bytes),
      [this, &line, started](const boost::system::error_code& ec, std::size_t) {
        if (ec) {
          if (ec != boost::asio::error::operation_aborted)
            lineFailed(line, "write to " + line.config.device + " failed: " + ec.message());
          line.writing = false;
          return;
        }
        written(line, line.current);
        // The next frame starts no sooner than one frame time after this one started: the line's
        // own pace, so that no camera reads two frames run together as noise.
        line.pace.expires_at(started + std::chrono::duration_cast<Clock::duration>(frameTime_));
        line.pace.async_wait([this, &line](const boost::system::error_code& waitEc) {
          if (waitEc) return;
          line.writing = false;
          pump(line);
        });
      });
}

void Gateway::written(Line& line, const QueuedFrame& frame) {
  ++line.written;
  Camera& camera = *line.cameras[frame.camera];
  const FrameDescription d = describeFrame(frame.bytes.data(), frame.bytes.size());
  camera.lastHex = d.hex;
  camera.lastText = d.text;
  if (d.frameClass == FrameClass::Move) {
    camera.moving = true;
    camera.motion = d.text;
  } else if (d.frameClass == FrameClass::Stop ||
             frame.bytes[PELCOD_BYTE_COMMAND2] == PELCOD_EXT_GOTO_PRESET) {
    // A go-to ends a manual motion as a stop does.
    camera.moving = false;
    camera.motion.clear();
  }
  json::object event;
  event["type"] = "frame";
  event["camera"] = camera.config.id;
  event["line"] = line.config.device;
  event["frame"] = d.hex;
  event["text"] = d.text;
  event["at"] = epochMs();
  broadcast(event);
  stateChanged(camera);
}

int32_t Gateway::control(Camera& camera, const ModuleCommand& command) {
  if (command.code == PTZ_STOP_TOUR) {
    camera.tourEnding.store(true);
    camera.line->room.notify_all();
  }
  void* param = command.param.empty() ? nullptr : const_cast<uint8_t*>(command.param.data());
  const int32_t result = camera.drv->Control(command.code, param, 0);
  camera.tourEnding.store(false);
  stateChanged(camera);
  return result;
}

int32_t Gateway::stop(Camera& camera) {
  ModuleCommand command;
  command.code = PTZ_STOP;
  command.text = "stop";
  return control(camera, command);
}

bool Gateway::stopOwed(const Camera& camera) const {
  return camera.moving || tourRunning(camera.drv) ||
         camera.lastQueued.load() == static_cast<int>(FrameClass::Move);
}

Gateway::Camera* Gateway::find(uint64_t id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

std::optional<Outcome> Gateway::refuse(const Camera& camera, const Client& who, bool isStop) const {
  if (ending_) return Outcome::failure(503, "the gateway is shutting down");
  if (!camera.line->port)
    return Outcome::failure(503, "camera " + std::to_string(camera.config.id) + ": line " +
                                     camera.line->config.device +
                                     " is down: " + camera.line->error);
  // Anyone may stop a camera: a stop never does harm, and it may be urgent.
  if (!isStop && camera.holder && camera.holder->connection != who.connection)
    return Outcome::failure(409, "camera " + std::to_string(camera.config.id) + " is held by " +
                                     camera.holder->label());
  return std::nullopt;
}

Outcome Gateway::command(uint64_t id, const std::string& text, const Client& who) {
  Camera* camera = find(id);
  if (camera == nullptr) return Outcome::failure(404, "no camera " + std::to_string(id));
  const ParsedCommand parsed = parseCommand(text);
  if (!parsed.ok) return Outcome::failure(400, parsed.error);
  const ModuleCommand& command = parsed.command;
  if (auto refused = refuse(*camera, who, command.code == PTZ_STOP)) return *refused;
  {
    std::lock_guard<std::mutex> lock(camera->line->mutex);
    if (camera->line->queue.waiting(camera->index) >= kMaxWaiting)
      return Outcome::failure(429, "camera " + std::to_string(id) + " has " +
                                       std::to_string(kMaxWaiting) +
                                       " frames waiting for its line; try again");
  }
  // A command ends a hold: the camera now does what the command says, which the deadman must
  // not undo. A speed change is the one that leaves the held move as it is.
  if (camera->holder && command.code != PTZ_SET_SPEED) {
    deadman_.disarm(id);
    setHolder(*camera, std::nullopt);
  }
  Outcome outcome;
  outcome.result = control(*camera, command);
  return outcome;
}

Outcome Gateway::hold(uint64_t id, const std::string& move,
                      std::optional<std::pair<int, int>> speed, const Client& who) {
  Camera* camera = find(id);
  if (camera == nullptr) return Outcome::failure(404, "no camera " + std::to_string(id));
  const ParsedCommand parsed = parseCommand(move);
  if (!parsed.ok) return Outcome::failure(400, parsed.error);
  if (!isMotionCode(parsed.command.code))
    return Outcome::failure(400, "hold takes a move or lens command, not '" + move + "'");
  if (speed && (speed->first < 0 || speed->first > 100 || speed->second < 0 || speed->second > 100))
    return Outcome::failure(400, "speed: pan and tilt from 0 to 100");
  if (auto refused = refuse(*camera, who, false)) return *refused;
  Outcome outcome;
  if (speed) {
    const uint16_t wanted = static_cast<uint16_t>(speed->first | (speed->second << 8));
    if (moduleSpeed(camera->drv) != wanted) {
      ModuleCommand change;
      change.code = PTZ_SET_SPEED;
      change.param = {static_cast<uint8_t>(speed->first), static_cast<uint8_t>(speed->second)};
      change.text = "speed";
      outcome.result = control(*camera, change);
    }
  }
  const bool same = camera->holder && camera->heldCode == parsed.command.code && camera->moving;
  const bool sameWaiting = camera->holder && camera->heldCode == parsed.command.code &&
                           camera->lastQueued.load() == static_cast<int>(FrameClass::Move);
  if (!same && !sameWaiting) outcome.result = control(*camera, parsed.command);
  deadman_.arm(id, Clock::now());
  setHolder(*camera, who, parsed.command.code);
  armDeadman();
  return outcome;
}

Outcome Gateway::release(uint64_t id, const Client& who) {
  Camera* camera = find(id);
  if (camera == nullptr) return Outcome::failure(404, "no camera " + std::to_string(id));
  if (ending_) return Outcome::failure(503, "the gateway is shutting down");
  if (camera->holder && camera->holder->connection != who.connection)
    return Outcome::failure(
        409, "camera " + std::to_string(id) + " is held by " + camera->holder->label());
  if (!camera->line->port)
    return Outcome::failure(503, "line " + camera->line->config.device + " is down");
  deadman_.disarm(id);
  setHolder(*camera, std::nullopt);
  Outcome outcome;
  outcome.result = stop(*camera);
  return outcome;
}

void Gateway::clientGone(uint64_t connection) {
  for (auto& camera : cameras_) {
    if (!camera->holder || camera->holder->connection != connection) continue;
    deadman_.disarm(camera->config.id);
    setHolder(*camera, std::nullopt);
    if (camera->line->port && !ending_) stop(*camera);
  }
}

void Gateway::setHolder(Camera& camera, std::optional<Client> holder, int32_t code) {
  camera.holder = std::move(holder);
  camera.heldCode = camera.holder ? code : 0;
  stateChanged(camera);
}

void Gateway::armDeadman() {
  const auto next = deadman_.next();
  if (!next) {
    deadmanTimer_.cancel();
    return;
  }
  deadmanTimer_.expires_at(*next);
  deadmanTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) deadmanFired();
  });
}

void Gateway::deadmanFired() {
  for (uint64_t id : deadman_.expire(Clock::now())) {
    Camera* camera = find(id);
    if (camera == nullptr) continue;
    setHolder(*camera, std::nullopt);
    if (camera->line->port) {
      ++deadmanStops_;
      stop(*camera);
    }
  }
  armDeadman();
}

json::object Gateway::cameraObject(const Camera& camera) const {
  json::object o;
  o["id"] = camera.config.id;
  o["name"] = camera.config.name;
  o["line"] = camera.line->config.device;
  o["address"] = camera.config.address;
  const bool touring = camera.drv != nullptr && tourRunning(camera.drv);
  o["state"] = touring ? "touring" : camera.moving ? "moving" : "still";
  if (camera.moving)
    o["motion"] = camera.motion;
  else
    o["motion"] = nullptr;
  const uint16_t speed = camera.drv != nullptr ? moduleSpeed(camera.drv) : camera.speed;
  o["speed"] = json::object{{"pan", speed & 0xFF}, {"tilt", speed >> 8}};
  if (camera.holder)
    o["holder"] = camera.holder->label();
  else
    o["holder"] = nullptr;
  if (camera.lastHex.empty()) {
    o["last_frame"] = nullptr;
    o["last_text"] = nullptr;
  } else {
    o["last_frame"] = camera.lastHex;
    o["last_text"] = camera.lastText;
  }
  o["line_ok"] = camera.line->port != nullptr;
  return o;
}

json::value Gateway::cameraJson(uint64_t id) const {
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  return cameraObject(*it->second);
}

json::value Gateway::camerasJson() const {
  json::array all;
  for (const auto& camera : cameras_) all.push_back(cameraObject(*camera));
  return all;
}

json::value Gateway::linesJson() const {
  json::array all;
  for (const auto& line : lines_) {
    json::object o;
    o["device"] = line->config.device;
    o["ok"] = line->port != nullptr;
    if (line->error.empty())
      o["error"] = nullptr;
    else
      o["error"] = line->error;
    o["frames"] = line->written;
    std::lock_guard<std::mutex> lock(line->mutex);
    o["queue"] = line->queue.size();
    all.push_back(o);
  }
  return all;
}

std::string Gateway::metrics(std::size_t clients) const {
  std::string out;
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto perLine = [&](const char* name, auto value) {
    for (const auto& line : lines_) {
      out += std::string(name) + "{line=\"" + labelValue(line->config.device) + "\"} " +
             std::to_string(value(*line)) + "\n";
    }
  };
  family("ptzgate_frames_written_total", "counter", "Frames written to the line.");
  perLine("ptzgate_frames_written_total", [](const Line& l) { return l.written; });
  family("ptzgate_frames_lost_total", "counter", "Frames the module sent while the line was down.");
  perLine("ptzgate_frames_lost_total", [](Line& l) {
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.lost;
  });
  family("ptzgate_queue_depth", "gauge", "Frames waiting for the line.");
  perLine("ptzgate_queue_depth", [](Line& l) {
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.queue.size();
  });
  family("ptzgate_line_up", "gauge", "1 while the line is open.");
  perLine("ptzgate_line_up", [](const Line& l) { return l.port ? 1 : 0; });
  family("ptzgate_deadman_stops_total", "counter", "Stops sent because a hold was not repeated.");
  out += "ptzgate_deadman_stops_total " + std::to_string(deadmanStops_) + "\n";
  family("ptzgate_clients", "gauge", "Open client connections.");
  out += "ptzgate_clients " + std::to_string(clients) + "\n";
  return out;
}

void Gateway::stateChanged(Camera& camera) {
  json::object o = cameraObject(camera);
  std::string text = json::serialize(o);
  if (text == camera.lastStateSent) return;
  camera.lastStateSent = text;
  json::object event;
  event["type"] = "state";
  event["camera"] = std::move(o);
  broadcast(event);
}

void Gateway::broadcast(const json::object& event) {
  if (sinks_.empty()) return;
  auto text = std::make_shared<const std::string>(json::serialize(event));
  // A sink may leave while the event goes round.
  const std::set<EventSink*> sinks = sinks_;
  for (EventSink* sink : sinks) {
    if (sinks_.count(sink)) sink->deliver(text);
  }
}

void Gateway::shutdown(std::chrono::milliseconds bound, std::function<void(bool)> done) {
  if (ending_) return;
  for (auto& camera : cameras_) {
    if (camera->drv == nullptr) continue;
    deadman_.disarm(camera->config.id);
    camera->holder.reset();
    if (!camera->line->port) continue;
    const bool touring = tourRunning(camera->drv);
    const bool owed = stopOwed(*camera);
    if (touring) {
      ModuleCommand tourStop;
      tourStop.code = PTZ_STOP_TOUR;
      tourStop.text = "tour-stop";
      control(*camera, tourStop);
    }
    if (owed) stop(*camera);
  }
  ending_ = true;
  deadmanTimer_.cancel();
  watchTimer_.cancel();
  drainCheck(Clock::now() + bound, std::move(done));
}

void Gateway::drainCheck(Clock::time_point deadline, std::function<void(bool)> done) {
  bool drained = true;
  for (auto& line : lines_) {
    if (!line->port) continue;
    std::lock_guard<std::mutex> lock(line->mutex);
    // Writing covers the frame time after the last frame too: the line is left settled.
    if (line->writing || line->queue.size() != 0) drained = false;
  }
  if (drained || Clock::now() >= deadline) {
    releaseDrivers();
    for (auto& line : lines_) {
      if (line->port) closeLine(*line->port, !drained);
      line->port.reset();
    }
    done(drained);
    return;
  }
  drainTimer_.expires_after(std::chrono::milliseconds(5));
  drainTimer_.async_wait([this, deadline, done](const boost::system::error_code& ec) {
    if (!ec) drainCheck(deadline, done);
  });
}

void Gateway::releaseDrivers() {
  for (auto& camera : cameras_) {
    if (camera->drv == nullptr) continue;
    camera->tourEnding.store(true);
    camera->line->room.notify_all();
    PtzDrv* drv = camera->drv;
    camera->speed = moduleSpeed(drv);
    // Release stops a tour thread that still runs; it may still hand over a frame until then.
    drv->Release();
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      registry().cameras.erase(drv);
    }
    camera->drv = nullptr;
  }
}

void Gateway::emergencyStops() {
  for (auto& line : lines_) {
    if (!line->port) continue;
    const int fd = line->port->native_handle();
    for (Camera* camera : line->cameras) {
      if (!camera->moving && camera->lastQueued.load() != static_cast<int>(FrameClass::Move) &&
          !camera->stopOnReopen)
        continue;
      uint8_t frame[PELCOD_FRAME_LENGTH] = {
          PELCOD_SYNC, static_cast<uint8_t>(camera->config.address), 0, 0, 0, 0, 0};
      frame[PELCOD_BYTE_CHECKSUM] = pelcod_checksum(frame);
      // The descriptor is non-blocking: a line that holds off loses the frame rather than the
      // process its end.
      if (::write(fd, frame, sizeof frame) < 0) continue;
    }
  }
}

}  // namespace ptzgate
