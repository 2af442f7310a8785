/*
 * Runs the cameras for the gateway's clients. command, hold and release check a request and pass
 * it to the camera's driver object through run; the frames the driver makes come back through
 * enqueue, wait in their line's queue, and are reported to written once sent or failed. Camera
 * state follows these reports, and changes go to the event sinks. Two timers work alongside: one
 * stops held cameras whose hold is not repeated, the other reopens failed lines. start must
 * succeed before requests come in; shutdown lets the lines finish, while lastResort writes the
 * stops directly.
 */
#include "ptzgate/gateway.h"

#include <boost/json.hpp>
#include <cstdio>

#include "core/frames.h"

namespace ptzgate {
namespace json = boost::json;
using ptztools::Command;

namespace {

// Wall-clock time, so that the time in an event means something outside this process.
int64_t epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prometheus label values: backslash, quote and newline escaped.
std::string labelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

Command controlCommand(int32_t code, std::string text, std::vector<uint8_t> bytes = {}) {
  Command command;
  command.code = code;
  command.text = std::move(text);
  command.bytes = std::move(bytes);
  return command;
}

}  // namespace

// Accepts exactly one control command and gives an error for anything else. command and hold both
// go through here, so the limits hold for each of them.
ptztools::Parsed<Command> parseCameraCommand(const std::string& text) {
  ptztools::Parsed<Command> parsed;
  // A command is one short line; anything else is not something a person or program meant.
  if (text.size() > 1024) {
    parsed.error = "command too long";
    return parsed;
  }
  // Unsigned, so that UTF-8 bytes from 0x80 up pass.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      parsed.error = "the command holds a control character";
      return parsed;
    }
  }
  const auto commands = ptztools::parseCommandLine(text);
  if (!commands.ok()) {
    parsed.error = commands.error;
  } else if (commands.value.size() != 1) {
    parsed.error = commands.value.empty() ? "no command" : "one command at a time";
  } else if (commands.value.front().type != Command::Type::Control) {
    parsed.error = ptztools::quoted(text) + " is not a camera command";
  } else {
    parsed.value = commands.value.front();
    if (parsed.value.text.empty()) parsed.value.text = text;
  }
  return parsed;
}

Gateway::Gateway(asio::io_context& io, const Config& config, ptztools::Module& module)
    : io_(io),
      module_(module),
      settings_(ptztools::lineSettings(module.commParam())),
      holdMs_(config.holdMs),
      session_(io, module),
      deadman_(std::chrono::milliseconds(config.holdMs)),
      deadmanTimer_(io),
      watchTimer_(io) {
  for (const LineConfig& lineConfig : config.lines) {
    // Lines and cameras are allocated one by one, so the plain pointers kept in byId_, byCamera_
    // and the line's list stay good while the vectors grow.
    auto line = std::make_unique<Line>();
    line->config = lineConfig;
    for (const CameraConfig& cameraConfig : lineConfig.cameras) {
      auto cam = std::make_unique<Cam>();
      cam->config = cameraConfig;
      cam->line = line.get();
      // Taken before the push, so it is the camera's position on its line, from 0. The line's
      // queue tells cameras apart by it.
      cam->index = line->cameras.size();
      line->cameras.push_back(cam.get());
      byId_[cameraConfig.id] = cam.get();
      cams_.push_back(std::move(cam));
    }
    lines_.push_back(std::move(line));
  }
}

// The session releases the driver objects; the lines go after them.
Gateway::~Gateway() { session_.shutdown(); }

// Registers all cameras first and opens the lines after that. A camera that cannot be added always
// ends the start; a line that cannot be opened ends it only without waitForLines, and is otherwise
// left to watchLines.
bool Gateway::start(bool waitForLines, std::string& error) {
  for (std::size_t port = 0; port < lines_.size(); ++port) {
    for (Cam* cam : lines_[port]->cameras) {
      // The line's index is the module's port, the camera's address on it its address.
      cam->camera = session_.add(
          cam->config.id, static_cast<uint32_t>(port), cam->config.address,
          [this, cam](const ptztools::OutFrame& frame) { enqueue(*cam, frame); }, error);
      if (cam->camera == nullptr) return false;
      // Lets written find the camera again from the sender in a frame.
      byCamera_[cam->camera] = cam;
    }
  }
  for (auto& line : lines_) {
    if (!openLine(*line) && !waitForLines) {
      error = line->error;
      return false;
    }
    if (!line->up)
      std::fprintf(stderr, "ptzgate: %s; trying again every %llds\n", line->error.c_str(),
                   static_cast<long long>(kReopenEvery.count()));
  }
  watchLines();
  return true;
}

bool Gateway::openLine(Line& line) {
  // Set before the attempt, so that a failed one also waits its turn and watchLines does not try
  // the device at each tick.
  line.nextAttempt = Clock::now() + kReopenEvery;
  auto opened = std::make_unique<ptztools::Line>(
      io_, line.config.device, settings_, line.queue,
      [this, &line](const ptztools::Written& w) { written(line, w); });
  if (!opened->ok()) {
    line.error = opened->error();
    return false;
  }
  line.line = std::move(opened);
  line.up = true;
  line.error.clear();
  return true;
}

// A one-shot wait that sets itself again at the end. It ticks every 500 ms, so a line is retried
// at the first tick after its nextAttempt, up to half a second late.
void Gateway::watchLines() {
  watchTimer_.expires_after(std::chrono::milliseconds(500));
  watchTimer_.async_wait([this](const boost::system::error_code& ec) {
    // shutdown cancels the wait, which gives an error here. A handler already on its way when that
    // happens has no error, and ending_ stops it.
    if (ec || ending_) return;
    for (auto& line : lines_) {
      // A failed line keeps its old object until the handler posted by lineFailed has run; until
      // then it must not be opened again.
      if (line->up || line->line || Clock::now() < line->nextAttempt) continue;
      if (!openLine(*line)) continue;
      std::fprintf(stderr, "ptzgate: %s is back\n", line->config.device.c_str());
      for (Cam* cam : line->cameras) {
        // It may have been moving when the line went: the stop it was owed goes out now.
        if (cam->stopOnReopen) stop(*cam);
        cam->stopOnReopen = false;
        stateChanged(*cam);
      }
    }
    watchLines();
  });
}

// Takes a line out of service: reports and drops what was queued, plans the next attempt, and
// frees its cameras from their holds. A second failure report for the same line does nothing.
void Gateway::lineFailed(Line& line, const std::string& why) {
  if (!line.up) return;
  // Cleared before the queue is emptied: a frame that arrives from here on takes the short way in
  // enqueue and does not join the queue being drained.
  line.up = false;
  // What waits cannot go now. Each frame is still reported, so that a tour thread waiting for
  // its frame goes on.
  while (auto dropped = line.queue.pop()) {
    ++line.lost;
    session_.written(ptztools::Written{dropped->out, Clock::now(), why});
  }
  line.error = why;
  line.nextAttempt = Clock::now() + kReopenEvery;
  std::fprintf(stderr, "ptzgate: %s; trying again every %llds\n", why.c_str(),
               static_cast<long long>(kReopenEvery.count()));
  line.line->discardQueued();
  // Not from inside the line's own callback: it goes once the callback has returned.
  asio::post(io_, [&line] {
    if (!line.up) line.line.reset();
  });
  for (Cam* cam : line.cameras) {
    // Nothing can stop it now; the line owes it a stop when it is back.
    if (stopOwed(*cam)) cam->stopOnReopen = true;
    // The hold ends with the line. The client has to start it again once the line is back, since
    // no move is resumed.
    deadman_.disarm(cam->config.id);
    cam->holder.reset();
    stateChanged(*cam);
  }
}

// Called by the driver session for each frame it wants sent. On an open line the frame is queued
// and goes out later; on a closed one it is reported as failed at once.
void Gateway::enqueue(Cam& cam, const ptztools::OutFrame& frame) {
  Line& line = *cam.line;
  if (!line.up) {
    ++line.lost;
    // The core's camera counts the frame as done once the line reports it, and a tour thread
    // waits for that: the report comes from here.
    session_.written(
        ptztools::Written{frame, Clock::now(), "line " + line.config.device + " is down"});
    return;
  }
  QueuedFrame queued;
  queued.camera = cam.index;
  queued.frameClass = classify(frame.bytes);
  queued.out = frame;
  line.queue.push(queued);
  // The latest frame decides: a move sets this, a stop queued behind it clears it again. It is not
  // cleared on writing, so it covers the time until `moving` takes over.
  cam.moveQueued = queued.frameClass == FrameClass::Move;
  line.line->wake();
}

// The line's report on one frame. An error takes the whole line down, not just this camera; a
// success updates what is known of the camera and tells the sinks, the frame first and then the
// new state.
void Gateway::written(Line& line, const ptztools::Written& w) {
  // Comes before the error check, because the session has to hear of failed frames too.
  session_.written(w);
  if (!w.error.empty()) {
    lineFailed(line, w.error);
    return;
  }
  ++line.written;
  // The sender serves only as a key here and is not followed as a pointer.
  auto it = byCamera_.find(static_cast<const ptztools::Camera*>(w.frame.sender));
  if (it == byCamera_.end()) return;
  Cam& cam = *it->second;
  const ptztools::DecodedFrame decoded = ptztools::decodeFrame(w.frame.bytes);
  cam.lastHex = ptztools::hexBytes(w.frame.bytes.data(), w.frame.bytes.size());
  cam.lastText = ptztools::describeAction(decoded);
  // `moving` follows what went out on the wire, not what was asked for. Frames of other kinds
  // leave it as it was.
  if (decoded.kind == ptztools::FrameKind::Motion) {
    cam.moving = true;
    cam.motion = cam.lastText;
  } else if (decoded.kind == ptztools::FrameKind::Stop ||
             decoded.kind == ptztools::FrameKind::GotoPreset) {
    // A go-to ends a manual motion as a stop does.
    cam.moving = false;
    cam.motion.clear();
  }
  json::object event;
  event["type"] = "frame";
  event["camera"] = cam.config.id;
  event["line"] = line.config.device;
  event["frame"] = cam.lastHex;
  event["text"] = cam.lastText;
  event["at"] = epochMs();
  broadcast(event);
  stateChanged(cam);
}

Outcome Gateway::run(Cam& cam, const Command& command) {
  const std::string error = cam.camera->execute(command);
  Outcome outcome;
  outcome.result = cam.camera->lastResult();
  // A tour counts as running only if the module accepted it, but asking for its end clears the
  // mark whatever the result.
  if (command.code == PTZ_START_TOUR && outcome.result == PTZ_OK) cam.touring = true;
  if (command.code == PTZ_STOP_TOUR) cam.touring = false;
  (void)error;  // the result is the answer; the text is the core's for people
  stateChanged(cam);
  return outcome;
}

void Gateway::stop(Cam& cam) { run(cam, controlCommand(PTZ_STOP, "stop")); }

// True if the camera may be in motion: by its last written frames, by a running tour, or by a move
// still in the queue.
bool Gateway::stopOwed(const Cam& cam) const { return cam.moving || cam.touring || cam.moveQueued; }

Gateway::Cam* Gateway::find(uint64_t id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

// The checks that command and hold share; an empty result means go on. Holds belong to a
// connection, not to a user, so two connections of one user shut each other out.
std::optional<Outcome> Gateway::refuse(const Cam& cam, const Client& who, bool isStop) const {
  if (ending_) return Outcome::failure(503, "the gateway is shutting down");
  if (!cam.line->up)
    return Outcome::failure(503, "camera " + std::to_string(cam.config.id) + ": line " +
                                     cam.line->config.device + " is down: " + cam.line->error);
  // Anyone may stop a camera: a stop never does harm, and it may be urgent.
  if (!isStop && cam.holder && cam.holder->connection != who.connection)
    return Outcome::failure(
        409, "camera " + std::to_string(cam.config.id) + " is held by " + cam.holder->label());
  return std::nullopt;
}

Outcome Gateway::command(uint64_t id, const std::string& text, const Client& who) {
  Cam* cam = find(id);
  if (cam == nullptr) return Outcome::failure(404, "no camera " + std::to_string(id));
  const auto parsed = parseCameraCommand(text);
  if (!parsed.ok()) return Outcome::failure(400, parsed.error);
  const Command& command = parsed.value;
  if (auto refused = refuse(*cam, who, command.code == PTZ_STOP)) return *refused;
  // Bounds what one camera can pile up on its line. It comes before the hold is touched, so a
  // request refused here leaves a running hold in force.
  if (cam->line->queue.waiting(cam->index) >= kMaxWaiting)
    return Outcome::failure(429, "camera " + std::to_string(id) + " has " +
                                     std::to_string(kMaxWaiting) +
                                     " frames waiting for its line; try again");
  // A command ends a hold: the camera now does what the command says, which the deadman must
  // not undo. A speed change is the one that leaves the held move as it is.
  if (cam->holder && command.code != PTZ_SET_SPEED) {
    // The timer is left as it is. If it still fires for this deadline, deadmanFired finds nothing
    // expired and sets it for the next one.
    deadman_.disarm(id);
    setHolder(*cam, std::nullopt);
  }
  return run(*cam, command);
}

// Starts a move that lasts only as long as the client keeps repeating this call. Each call sets
// the speed if it differs, sends the move unless it is already in force, and moves the deadline on
// by the hold time.
Outcome Gateway::hold(uint64_t id, const std::string& move,
                      std::optional<std::pair<int, int>> speed, const Client& who) {
  Cam* cam = find(id);
  if (cam == nullptr) return Outcome::failure(404, "no camera " + std::to_string(id));
  const auto parsed = parseCameraCommand(move);
  if (!parsed.ok()) return Outcome::failure(400, parsed.error);
  if (!ptztools::isMotionCode(parsed.value.code))
    return Outcome::failure(400, "hold takes a move or lens command, not '" + move + "'");
  if (speed && (speed->first < 0 || speed->first > 100 || speed->second < 0 || speed->second > 100))
    return Outcome::failure(400, "speed: pan and tilt from 0 to 100");
  if (auto refused = refuse(*cam, who, false)) return *refused;
  Outcome outcome;
  if (speed) {
    // Pan in the low byte and tilt in the high one, as the camera's speed() gives them: pan 50 and
    // tilt 30 make 50 + 30 * 256 = 7730.
    const uint16_t wanted = static_cast<uint16_t>(speed->first | (speed->second << 8));
    // Without this test each repeat would run the speed command again.
    if (cam->camera->speed() != wanted)
      outcome = run(*cam, controlCommand(PTZ_SET_SPEED, "speed",
                                         {static_cast<uint8_t>(speed->first),
                                          static_cast<uint8_t>(speed->second)}));
  }
  // A repeat of the move in force only re-arms: nothing new goes out.
  const bool same =
      cam->holder && cam->heldCode == parsed.value.code && (cam->moving || cam->moveQueued);
  // A different move goes out at once and replaces the old one. The same move goes out again if
  // the camera has no holder or no move is under way or queued.
  if (!same) outcome = run(*cam, parsed.value);
  deadman_.arm(id, Clock::now());
  setHolder(*cam, who, parsed.value.code);
  // Needed on each call, since the deadline just set may now be the earliest or no longer be it.
  armDeadman();
  return outcome;
}

// Ends a hold with a stop. A camera without a holder gets the stop as well, so a release that
// comes after the deadman has fired is no error.
Outcome Gateway::release(uint64_t id, const Client& who) {
  Cam* cam = find(id);
  if (cam == nullptr) return Outcome::failure(404, "no camera " + std::to_string(id));
  if (ending_) return Outcome::failure(503, "the gateway is shutting down");
  if (cam->holder && cam->holder->connection != who.connection)
    return Outcome::failure(409,
                            "camera " + std::to_string(id) + " is held by " + cam->holder->label());
  if (!cam->line->up) return Outcome::failure(503, "line " + cam->line->config.device + " is down");
  deadman_.disarm(id);
  setHolder(*cam, std::nullopt);
  return run(*cam, controlCommand(PTZ_STOP, "stop"));
}

// Treats a lost connection as a release of everything it held; one connection may hold several
// cameras.
void Gateway::clientGone(uint64_t connection) {
  for (auto& cam : cams_) {
    if (!cam->holder || cam->holder->connection != connection) continue;
    deadman_.disarm(cam->config.id);
    setHolder(*cam, std::nullopt);
    if (cam->line->up && !ending_) stop(*cam);
  }
}

// heldCode is 0 whenever there is no holder. Going through stateChanged, a repeat by the same
// holder causes no event.
void Gateway::setHolder(Cam& cam, std::optional<Client> holder, int32_t code) {
  cam.holder = std::move(holder);
  cam.heldCode = cam.holder ? code : 0;
  stateChanged(cam);
}

// One timer serves all cameras and is set to the earliest deadline. With a hold of 500 ms, cameras
// held at 0 and 200 ms are due at 500 and 700: the timer fires at 500 and is then set to 700.
void Gateway::armDeadman() {
  const auto next = deadman_.next();
  if (!next) {
    deadmanTimer_.cancel();
    return;
  }
  // Setting a new time cancels a wait still pending. Its handler gets an error and does nothing,
  // so repeated calls do not add up to several stops.
  deadmanTimer_.expires_at(*next);
  deadmanTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) deadmanFired();
  });
}

void Gateway::deadmanFired() {
  for (uint64_t id : deadman_.expire(Clock::now())) {
    Cam* cam = find(id);
    if (cam == nullptr) continue;
    // Expired cameras are already disarmed. The holder goes too, so that another client can take
    // the camera.
    setHolder(*cam, std::nullopt);
    if (cam->line->up && !ending_) {
      ++deadmanStops_;
      stop(*cam);
    }
  }
  // Sets the timer for the cameras still held, or cancels it if there are none.
  armDeadman();
}

json::object Gateway::cameraObject(const Cam& cam) const {
  json::object o;
  o["id"] = cam.config.id;
  o["name"] = cam.config.name;
  o["line"] = cam.line->config.device;
  o["address"] = cam.config.address;
  // A tour goes before a motion: a touring camera whose last frame was a move shows "touring".
  o["state"] = cam.touring ? "touring" : cam.moving ? "moving" : "still";
  if (cam.moving)
    o["motion"] = cam.motion;
  else
    o["motion"] = nullptr;
  // The packed value taken apart again: 7730 gives pan 50 and tilt 30. Before start there is no
  // driver object, and the speed shows as 0.
  const uint16_t speed = cam.camera != nullptr ? cam.camera->speed() : 0;
  o["speed"] = json::object{{"pan", speed & 0xFF}, {"tilt", speed >> 8}};
  if (cam.holder)
    o["holder"] = cam.holder->label();
  else
    o["holder"] = nullptr;
  if (cam.lastHex.empty()) {
    o["last_frame"] = nullptr;
    o["last_text"] = nullptr;
  } else {
    o["last_frame"] = cam.lastHex;
    o["last_text"] = cam.lastText;
  }
  o["line_ok"] = cam.line->up;
  return o;
}

json::value Gateway::cameraJson(uint64_t id) const {
  auto it = byId_.find(id);
  // An unknown id gives JSON null, not an error.
  if (it == byId_.end()) return nullptr;
  return cameraObject(*it->second);
}

json::value Gateway::camerasJson() const {
  json::array all;
  for (const auto& cam : cams_) all.push_back(cameraObject(*cam));
  return all;
}

json::value Gateway::linesJson() const {
  json::array all;
  for (const auto& line : lines_) {
    json::object o;
    o["device"] = line->config.device;
    o["ok"] = line->up;
    if (line->error.empty())
      o["error"] = nullptr;
    else
      o["error"] = line->error;
    o["frames"] = line->written;
    o["queue"] = line->queue.waiting();
    all.push_back(o);
  }
  return all;
}

std::string Gateway::metrics(std::size_t clients) const {
  std::string out;
  // Prometheus wants the HELP and TYPE lines of a metric ahead of its samples, so each family call
  // precedes the samples it describes.
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  // One sample for each line, for instance ptzgate_line_up{line="/dev/ttyS0"} 1.
  auto perLine = [&](const char* name, auto value) {
    for (const auto& line : lines_) {
      out += std::string(name) + "{line=\"" + labelValue(line->config.device) + "\"} " +
             std::to_string(value(*line)) + "\n";
    }
  };
  family("ptzgate_frames_written_total", "counter", "Frames written to the line.");
  perLine("ptzgate_frames_written_total", [](const Line& l) { return l.written; });
  family("ptzgate_frames_lost_total", "counter", "Frames the module sent while the line was down.");
  perLine("ptzgate_frames_lost_total", [](const Line& l) { return l.lost; });
  family("ptzgate_queue_depth", "gauge", "Frames waiting for the line.");
  perLine("ptzgate_queue_depth", [](const Line& l) { return l.queue.waiting(); });
  family("ptzgate_line_up", "gauge", "1 while the line is open.");
  perLine("ptzgate_line_up", [](const Line& l) { return l.up ? 1 : 0; });
  family("ptzgate_deadman_stops_total", "counter", "Stops sent because a hold was not repeated.");
  out += "ptzgate_deadman_stops_total " + std::to_string(deadmanStops_) + "\n";
  family("ptzgate_clients", "gauge", "Open client connections.");
  out += "ptzgate_clients " + std::to_string(clients) + "\n";
  return out;
}

void Gateway::stateChanged(Cam& cam) {
  json::object o = cameraObject(cam);
  std::string text = json::serialize(o);
  // Callers may call this whenever something could have changed: if the camera's JSON is the same
  // as last time, nothing goes out.
  if (text == cam.lastStateSent) return;
  cam.lastStateSent = text;
  json::object event;
  event["type"] = "state";
  event["camera"] = std::move(o);
  broadcast(event);
}

void Gateway::broadcast(const json::object& event) {
  if (sinks_.empty()) return;
  // Serialized once and shared, so a sink can keep the text for as long as its sending takes.
  auto text = std::make_shared<const std::string>(json::serialize(event));
  // A sink may leave while the event goes round.
  const std::set<EventSink*> sinks = sinks_;
  for (EventSink* sink : sinks) {
    // The loop runs over the copy but asks the live set, so a sink removed by an earlier delivery
    // is not touched. One that joins meanwhile waits for the next event.
    if (sinks_.count(sink)) sink->deliver(text);
  }
}

// Ends in order: no new requests or timers, then the driver session with its last stops, then each
// open line until it has run empty and settled. `done` is called once, after the last of them; a
// second call to shutdown returns at once and does not call its own.
void Gateway::shutdown(std::function<void()> done) {
  if (ending_) return;
  ending_ = true;
  deadmanTimer_.cancel();
  watchTimer_.cancel();
  for (auto& cam : cams_) {
    deadman_.disarm(cam->config.id);
    cam->holder.reset();
  }
  // Each camera is left where it was sent: a tour stopped with its stop, a move stopped, nothing
  // after a go-to. Then the driver objects go.
  session_.shutdown();
  // One more than the lines, taken off after the loop. So `done` cannot run while the loop is
  // still going, and it also runs when each line is down: two lines start the count at 3.
  auto remaining = std::make_shared<std::size_t>(lines_.size() + 1);
  auto one = [remaining, done] {
    if (--*remaining == 0) done();
  };
  for (auto& line : lines_) {
    if (!line->line || !line->up) {
      one();
      continue;
    }
    ptztools::Line* l = line->line.get();
    l->whenIdle([l, one] { l->settle(one); });
  }
  one();
}

// Writes stops straight to the lines without the queue or the session, each with kLastStopWait as
// its limit. A camera gets one if the driver says a stop is owed or its last frames left it
// moving. Each line that still has its object is then restored.
void Gateway::lastResort() {
  for (auto& line : lines_) {
    ptztools::Line* l = line->line.get();
    if (l == nullptr) continue;
    for (Cam* cam : line->cameras) {
      if (cam->camera != nullptr && (cam->camera->stopOwed() || cam->moving))
        l->writeLast(cam->camera->plainStop(), kLastStopWait);
    }
    l->restore();
  }
}

}  // namespace ptzgate
