// The camera service on the tools' core: one driver object per camera (core Camera), its frames
// fed to its line's queue (LineQueue) and written by the core's Line one frame time apart; the
// holds and the end of every move (one Deadman for all of them), a line that fails and comes
// back, and the end that leaves nothing moving. Everything runs on the loop's thread (the core
// hands the module's tour threads' frames to it).
#include "ptzgate/camera_service.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>
#include <unordered_map>

#include "core/line.h"
#include "ptzgate/deadman.h"
#include "ptzgate/line_queue.h"
#include "ptzgate/log.h"
#include "ptzgate/preset_names.h"
#include "ptzgate/reload_plan.h"

namespace ptzgate {

using ptztools::Command;

const char* frontEndName(FrontEnd frontEnd) {
  static constexpr const char* kNames[] = {"http", "ws", "onvif", "mqtt"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(FrontEnd::Mqtt) + 1);
  return kNames[static_cast<std::size_t>(frontEnd)];
}

const char* roleName(Role role) {
  static constexpr const char* kNames[] = {"viewer", "operator", "admin"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(Role::Admin) + 1);
  return kNames[static_cast<std::size_t>(role)];
}

std::string Operator::label() const {
  return user + " (connection " + std::to_string(connection) + ")";
}

namespace {

// Each status as HTTP answers it and as front ends without numbers name it, in Status's order.
struct StatusText {
  int http;
  const char* name;
};
constexpr StatusText kStatusTexts[] = {
    {200, "ok"},        {404, "not_found"}, {400, "bad_request"},
    {403, "forbidden"}, {409, "held"},      {409, "hold_ended"},
    {429, "busy"},      {503, "line_down"}, {503, "shutting_down"},
    {500, "failed"},
};
static_assert(std::size(kStatusTexts) == static_cast<std::size_t>(Status::Failed) + 1);

}  // namespace

int httpStatus(Status status) { return kStatusTexts[static_cast<std::size_t>(status)].http; }

const char* statusName(Status status) {
  return kStatusTexts[static_cast<std::size_t>(status)].name;
}

namespace {

int64_t epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Command controlCommand(int32_t code, std::string text, std::vector<uint8_t> bytes = {}) {
  Command command;
  command.code = code;
  command.text = std::move(text);
  command.bytes = std::move(bytes);
  return command;
}

// The motion of each axis, -1, 0 or +1, as the module's move commands set it.
struct Motion {
  int pan = 0, tilt = 0, zoom = 0, focus = 0, iris = 0;
  bool any() const { return pan || tilt || zoom || focus || iris; }
  bool operator==(const Motion& o) const {
    return pan == o.pan && tilt == o.tilt && zoom == o.zoom && focus == o.focus && iris == o.iris;
  }
};

// Every move command of the module and the motion it asks for.
struct MoveCode {
  int32_t code;
  Motion motion;
  const char* word;
};
constexpr MoveCode kMoveCodes[] = {
    {PTZ_UP, {0, 1, 0, 0, 0}, "up"},
    {PTZ_DOWN, {0, -1, 0, 0, 0}, "down"},
    {PTZ_LEFT, {-1, 0, 0, 0, 0}, "left"},
    {PTZ_RIGHT, {1, 0, 0, 0, 0}, "right"},
    {PTZ_UP_LEFT, {-1, 1, 0, 0, 0}, "up-left"},
    {PTZ_UP_RIGHT, {1, 1, 0, 0, 0}, "up-right"},
    {PTZ_DOWN_LEFT, {-1, -1, 0, 0, 0}, "down-left"},
    {PTZ_DOWN_RIGHT, {1, -1, 0, 0, 0}, "down-right"},
    {PTZ_IRIS_OPEN, {0, 0, 0, 0, 1}, "iris-open"},
    {PTZ_IRIS_CLOSE, {0, 0, 0, 0, -1}, "iris-close"},
    {PTZ_FOCUS_NEAR, {0, 0, 0, -1, 0}, "focus-near"},
    {PTZ_FOCUS_FAR, {0, 0, 0, 1, 0}, "focus-far"},
    {PTZ_ZOOM_WIDE, {0, 0, -1, 0, 0}, "zoom-wide"},
    {PTZ_ZOOM_TELE, {0, 0, 1, 0, 0}, "zoom-tele"},
};

const MoveCode* moveOfCode(int32_t code) {
  for (const MoveCode& m : kMoveCodes) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

const MoveCode* moveOfMotion(const Motion& motion) {
  for (const MoveCode& m : kMoveCodes) {
    if (m.motion == motion) return &m;
  }
  return nullptr;
}

Axes axesOf(const Motion& m) { return Axes{m.pan, m.tilt, m.zoom, m.focus, m.iris}; }

Motion applied(Motion motion, const Axes& axes) {
  if (axes.pan) motion.pan = *axes.pan;
  if (axes.tilt) motion.tilt = *axes.tilt;
  if (axes.zoom) motion.zoom = *axes.zoom;
  if (axes.focus) motion.focus = *axes.focus;
  if (axes.iris) motion.iris = *axes.iris;
  return motion;
}

// What the frames handed on so far leave moving: the axes a move leaves out keep it.
Motion sentMotion(const ptztools::Camera& camera) {
  const ptztools::CameraActivity& sent = camera.sentActivity();
  if (sent.state != ptztools::CameraActivity::State::Moving) return Motion{};
  return Motion{sent.motion.pan, sent.motion.tilt, sent.motion.zoom, sent.motion.focus,
                sent.motion.iris};
}

bool axesInRange(const Axes& axes) {
  for (const std::optional<int>* axis :
       {&axes.pan, &axes.tilt, &axes.zoom, &axes.focus, &axes.iris})
    if (*axis && (**axis < -1 || **axis > 1)) return false;
  return true;
}

bool isCameraFunction(int32_t code) {
  switch (code) {
    case PTZ_CAMERA_FUNCTION_9:
    case PTZ_CAMERA_FUNCTION_17:
    case PTZ_CAMERA_FUNCTION_19:
    case PTZ_CAMERA_FUNCTION_20:
    case PTZ_CAMERA_FUNCTION_23:
    case PTZ_CAMERA_FUNCTION_24:
      return true;
    default:
      return false;
  }
}

uint16_t speedWord(Speed speed) {
  return static_cast<uint16_t>((speed.pan & 0xFF) | ((speed.tilt & 0xFF) << 8));
}

Speed speedOf(uint16_t word) { return Speed{word & 0xFF, word >> 8}; }

// What a request asks of the lock and the roles.
enum class Ask { Stop, Move, Preset, Admin };

}  // namespace

std::optional<Axes> moveAxes(int32_t code) {
  const MoveCode* move = moveOfCode(code);
  if (move == nullptr) return std::nullopt;
  return axesOf(move->motion);
}

struct CameraService::Impl {
  struct LineLink;

  struct CameraRecord {
    CameraConfig config;
    LineLink* link = nullptr;
    std::size_t index = 0;  // on its line
    ptztools::Camera* driver = nullptr;
    CameraState state;
    // What the holder asked for, to know its repeats (0: it holds without moving, after a
    // take-over): its move, its own speed, and how its end is counted. Whether the camera
    // moves is the core's activity alone (moveInForce, stopOwed).
    int32_t heldCode = 0;
    std::optional<Speed> heldSpeed;
    MoveEnd heldEnd;
    // An operator whose hold someone else ended: its repeats are refused until it lets go.
    std::optional<uint64_t> endedFor;
    Clock::time_point endedUntil{};
    bool stopOnReopen = false;
    // Removed by a reload: its driver object is shut down and its last frames are on their way;
    // it stays (unseen, its slot on its line kept) until the gateway ends, since those frames'
    // reports and the line's queue refer to it.
    bool retired = false;
  };

  struct LineLink {
    LineConfig config;
    std::size_t index = 0;
    LineState state;
    std::vector<CameraRecord*> cameras;
    LineQueue queue;
    std::unique_ptr<ptztools::Line> port;
    Clock::time_point nextAttempt{};
  };

  Impl(asio::io_context& io, const Config& config, ptztools::Module& module)
      : io(io),
        settings(ptztools::lineSettings(module.commParam())),
        holdMs(config.holdMs),
        maxMove(config.maxMoveMs),
        session(io, module),
        ends(std::chrono::milliseconds(config.holdMs)),
        settles(std::chrono::milliseconds(config.gotoSettleMs)),
        endTimer(io),
        settleTimer(io),
        watchTimer(io) {
    for (const LineConfig& lineConfig : config.lines) {
      LineLink& link = addLink(lineConfig);
      for (const CameraConfig& cameraConfig : lineConfig.cameras) addRecord(link, cameraConfig);
    }
  }

  LineLink& addLink(const LineConfig& lineConfig) {
    auto link = std::make_unique<LineLink>();
    link->config = lineConfig;
    link->config.cameras.clear();  // its cameras are its records
    link->index = links.size();
    link->state.device = lineConfig.device;
    links.push_back(std::move(link));
    return *links.back();
  }

  CameraRecord& addRecord(LineLink& link, const CameraConfig& cameraConfig) {
    auto record = std::make_unique<CameraRecord>();
    record->config = cameraConfig;
    record->link = &link;
    record->index = link.cameras.size();
    record->state.id = cameraConfig.id;
    record->state.name = cameraConfig.name;
    record->state.line = link.index;
    record->state.address = cameraConfig.address;
    record->state.speed = speedOf(ptztools::kDefaultSpeedWord);
    link.cameras.push_back(record.get());
    link.state.cameras.push_back(cameraConfig.id);
    byId[cameraConfig.id] = record.get();
    order.push_back(cameraConfig.id);
    records.push_back(std::move(record));
    return *records.back();
  }

  // The camera's driver object: the line's index is the module's port, the camera's address
  // on it its address.
  bool addDriver(CameraRecord& record, std::string& error) {
    record.driver = session.add(
        record.config.id, static_cast<uint32_t>(record.link->index), record.config.address,
        [this, &record](const ptztools::OutFrame& frame) { enqueue(record, frame); }, error);
    if (record.driver == nullptr) return false;
    byDriver[record.driver] = &record;
    record.state.speed = speedOf(record.driver->speed());
    return true;
  }

  // ---- a reread configuration ----

  // The camera's stop (or its tour's), then it goes: nothing of it is seen any more, and its
  // last frames still go out on its line.
  void retire(CameraRecord& record) {
    letGo(record);
    endSettling(record);
    if (record.driver != nullptr) record.driver->shutdown();
    record.retired = true;
    byId.erase(record.config.id);
    order.erase(std::remove(order.begin(), order.end(), record.config.id), order.end());
    auto& ids = record.link->state.cameras;
    ids.erase(std::remove(ids.begin(), ids.end(), record.config.id), ids.end());
    ++record.link->state.version;
  }

  // A line no longer named: once its cameras' stops are out and it has settled, the device is
  // given back. It leaves the list at once, and the lines after it move up.
  void retireLine(std::size_t index) {
    std::unique_ptr<LineLink> link = std::move(links[index]);
    links.erase(links.begin() + static_cast<std::ptrdiff_t>(index));
    for (std::size_t i = index; i < links.size(); ++i) {
      links[i]->index = i;
      ++links[i]->state.version;
      for (CameraRecord* record : links[i]->cameras) {
        record->state.line = i;
        if (!record->retired) changed(*record);
      }
    }
    LineLink& gone = *link;
    retiredLinks.push_back(std::move(link));
    if (ptztools::Line* port = gone.port.get()) {
      port->whenIdle([this, &gone, port] {
        port->settle([this, &gone] {
          // Not from inside the line's own callback.
          asio::post(io, [&gone] { gone.port.reset(); });
        });
      });
    }
  }

  // ---- lines ----

  bool openLine(LineLink& link) {
    link.nextAttempt = Clock::now() + kReopenEvery;
    auto opened = std::make_unique<ptztools::Line>(
        io, link.config.device, settings, link.queue,
        [this, &link](const ptztools::Written& w) { written(link, w); });
    if (!opened->ok()) {
      link.state.error = opened->error();
      return false;
    }
    link.port = std::move(opened);
    link.state.up = true;
    link.state.error.clear();
    ++link.state.version;
    return true;
  }

  // Every line: one that went away while idle is told at once (not at the next frame that
  // fails), and one that is down is opened again in its time.
  void watchLines() {
    watchTimer.expires_after(kWatchEvery);
    watchTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec || ending) return;
      for (auto& link : links) {
        if (link->state.up && link->port && link->port->hungUp())
          lineFailed(*link, link->config.device + " hung up: the device went away");
        if (link->state.up || link->port || Clock::now() < link->nextAttempt) continue;
        if (!openLine(*link)) continue;
        lineChanged(*link);
        for (CameraRecord* record : link->cameras) {
          // It may have been moving when the line went: the stop it was owed goes out now. A
          // camera a reload removed meanwhile has no driver object left to ask: its plain stop.
          if (record->stopOnReopen && record->retired) {
            enqueue(*record, ptztools::OutFrame{record->driver->plainStop(), record->driver, 0});
          } else if (record->stopOnReopen) {
            runStop(*record);
          }
          record->stopOnReopen = false;
          if (!record->retired) changed(*record);
        }
      }
      watchLines();
    });
  }

  void lineFailed(LineLink& link, const std::string& why) {
    if (!link.state.up) return;
    link.state.up = false;
    // What waits cannot go now. Each frame is still reported, so that a tour thread waiting for
    // its frame goes on.
    while (auto dropped = link.queue.pop()) {
      ++link.state.framesLost;
      report(ptztools::Written{dropped->out, Clock::now(), why});
    }
    link.state.waiting = 0;
    link.state.error = why;
    ++link.state.version;
    link.nextAttempt = Clock::now() + kReopenEvery;
    link.port->discardQueued();
    // Not from inside the line's own callback: it goes once the callback has returned.
    asio::post(io, [&link] {
      if (!link.state.up) link.port.reset();
    });
    lineChanged(link);
    for (CameraRecord* record : link.cameras) {
      // Nothing can stop it now; the line owes it a stop when it is back. What counts is what
      // reached the camera: a move that the line failed to write, or never wrote, moved nothing.
      if (record->driver->activity().stopOwed()) record->stopOnReopen = true;
      letGo(*record);
      if (!record->retired) changed(*record);
    }
  }

  void enqueue(CameraRecord& record, const ptztools::OutFrame& frame) {
    LineLink& link = *record.link;
    if (!link.state.up) {
      ++link.state.framesLost;
      // The core's camera counts the frame as done once the line reports it, and a tour thread
      // waits for that: the report comes from here.
      report(ptztools::Written{frame, Clock::now(), "line " + link.config.device + " is down"});
      return;
    }
    QueuedFrame queued;
    queued.camera = record.index;
    queued.frameClass = classify(frame.bytes);
    queued.out = frame;
    // A frame that a newer one replaced never reaches the camera; its sender counts it done.
    link.queue.push(queued, [this](const QueuedFrame& gone) {
      report(ptztools::Written{gone.out, Clock::now(), "replaced before it went out"});
    });
    link.state.waiting = link.queue.waiting();
    link.port->wake();
  }

  // The line's word on a frame, to the camera that sent it (found at once, not searched for).
  CameraRecord* report(const ptztools::Written& w) {
    auto it = byDriver.find(static_cast<const ptztools::Camera*>(w.frame.sender));
    if (it == byDriver.end()) return nullptr;
    it->second->driver->written(w);
    return it->second;
  }

  void written(LineLink& link, const ptztools::Written& w) {
    CameraRecord* sender = report(w);
    if (!w.error.empty()) {
      lineFailed(link, w.error);
      return;
    }
    ++link.state.framesWritten;
    link.state.waiting = link.queue.waiting();
    if (sender == nullptr || sender->retired) return;
    CameraRecord& record = *sender;
    FrameRecord frame;
    frame.camera = record.config.id;
    frame.line = link.index;
    frame.decoded = ptztools::decodeFrame(w.frame.bytes);
    frame.hex = ptztools::hexBytes(w.frame.bytes.data(), w.frame.bytes.size());
    frame.text = ptztools::describeAction(frame.decoded);
    frame.json = "{" + ptztools::jsonFields(frame.decoded) + "}";
    frame.atEpochMs = epochMs();
    frame.at = w.at;
    CameraState& state = record.state;
    const auto told = std::make_tuple(state.activity, state.settling, state.touring);
    const bool travels = ptztools::frameEffect(frame.decoded) == ptztools::FrameEffect::Travels;
    readActivity(record);
    // A timed move lasts its time on the camera: counted from its frame on the line, not from
    // the request, which may have waited for the line.
    if (frame.decoded.kind == ptztools::FrameKind::Motion && state.holder &&
        record.heldEnd.kind == MoveEnd::Kind::After) {
      ends.armUntil(record.config.id, w.at + record.heldEnd.after);
      armEnds();
    }
    if (travels && settles.hold().count() > 0) {
      // The head travels for a while after a go-to, though no frame says so.
      state.settling = true;
      settles.arm(record.config.id, Clock::now());
      armSettles();
    } else if (state.activity.state == ptztools::CameraActivity::State::Moving ||
               ptztools::frameEffect(frame.decoded) == ptztools::FrameEffect::Stops) {
      endSettling(record);
    }
    state.lastFrame = frame;
    for (Subscriber* s : each()) {
      if (s) s->frameWritten(*state.lastFrame);
    }
    done();
    // A frame that leaves the camera doing what it did is told by the frame event alone.
    if (told != std::make_tuple(state.activity, state.settling, state.touring))
      changed(record);
    else
      ++state.version;
  }

  // The state's account of the motion, from the core's.
  static void readActivity(CameraRecord& record) {
    CameraState& state = record.state;
    state.activity = record.driver->activity();
    const ptztools::DecodedFrame& motion = state.activity.motion;
    const bool moving = state.activity.state == ptztools::CameraActivity::State::Moving;
    state.panTiltMoving = moving && (motion.pan != 0 || motion.tilt != 0);
    state.zoomMoving = moving && motion.zoom != 0;
    state.lensMoving = moving && (motion.zoom != 0 || motion.focus != 0 || motion.iris != 0);
    state.motion = moving ? ptztools::describeAction(motion) : std::string();
    state.touring = state.activity.touring;
    if (state.activity.state == ptztools::CameraActivity::State::ToPreset)
      state.atPreset = state.activity.preset;
    else
      state.atPreset.reset();
  }

  void endSettling(CameraRecord& record) {
    if (!record.state.settling) return;
    record.state.settling = false;
    settles.disarm(record.config.id);
  }

  void armSettles() {
    const auto next = settles.next();
    if (!next) {
      settleTimer.cancel();
      return;
    }
    settleTimer.expires_at(*next);
    settleTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      for (uint64_t id : settles.expire(Clock::now())) {
        if (CameraRecord* record = find(id)) {
          record->state.settling = false;
          changed(*record);
        }
      }
      armSettles();
    });
  }

  // ---- what is owed ----

  static bool stopOwed(const CameraRecord& record) { return record.driver->stopOwed(); }
  // A move's motion is what the camera was last sent: the end of a hold stops it, and leaves a
  // tour (its go-tos) or a go-to alone.
  static bool moveInForce(const CameraRecord& record) {
    return record.driver->sentActivity().state == ptztools::CameraActivity::State::Moving;
  }

  // The hold ends, whoever held it; the camera is left as it is.
  void letGo(CameraRecord& record) {
    ends.disarm(record.config.id);
    record.state.holder.reset();
    record.heldCode = 0;
    record.heldSpeed.reset();
  }

  // Ends the hold for a request of `who` that changes what the camera does: when it was
  // someone else's hold, that operator's repeats are refused from now on.
  void endHoldFor(CameraRecord& record, const Operator& who) {
    if (!record.state.holder) return;
    if (record.state.holder->connection != who.connection &&
        record.heldEnd.kind == MoveEnd::Kind::Hold) {
      record.endedFor = record.state.holder->connection;
      record.endedUntil = Clock::now() + std::chrono::milliseconds(holdMs);
    }
    letGo(record);
  }

  Outcome run(CameraRecord& record, const Command& command) {
    record.driver->execute(command);
    Outcome outcome;
    outcome.result = record.driver->lastResult();
    record.state.touring = record.driver->activity().touring;
    record.state.speed = speedOf(record.driver->speed());
    changed(record);
    return outcome;
  }

  Outcome runStop(CameraRecord& record) { return run(record, controlCommand(PTZ_STOP, "stop")); }

  // A move at `speed` for this move only: the module takes the speed in force through its
  // pointer and stores nothing; the stored speed is put back once the frame is built.
  Outcome runMove(CameraRecord& record, const MoveCode& move, std::optional<Speed> speed) {
    const uint16_t stored = record.driver->speed();
    const bool own = speed && speedWord(*speed) != stored;
    if (own) record.driver->setSpeedInForce(speedWord(*speed));
    Outcome outcome = run(record, controlCommand(move.code, move.word));
    if (own) record.driver->setSpeedInForce(stored);
    record.state.speed = speedOf(stored);
    return outcome;
  }

  CameraRecord* find(uint64_t id) {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
  const CameraRecord* find(uint64_t id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }

  static Outcome noCamera(uint64_t id) {
    return Outcome::failure(Status::NotFound, "no camera " + std::to_string(id));
  }

  std::optional<Outcome> refuse(CameraRecord& record, const Operator& who, Ask ask) {
    const std::string camera = "camera " + std::to_string(record.config.id);
    if (ending && ask != Ask::Stop)
      return Outcome::failure(Status::ShuttingDown, "the gateway is shutting down");
    if (ask != Ask::Stop && who.role == Role::Viewer)
      return Outcome::failure(Status::Forbidden, who.user + " may only watch and stop " + camera);
    if ((ask == Ask::Admin || ask == Ask::Preset) && who.role != Role::Admin)
      return Outcome::failure(Status::Forbidden, "only an admin may change the presets of " +
                                                     camera + " or take it over");
    if (!record.link->state.up)
      return Outcome::failure(Status::LineDown, camera + ": line " + record.link->config.device +
                                                    " is down: " + record.link->state.error);
    // Anyone may stop a camera: a stop never does harm, and it may be urgent. An admin takes a
    // camera over from whoever holds it.
    const bool takes = ask == Ask::Admin && who.role == Role::Admin;
    if (ask != Ask::Stop && !takes && record.state.holder &&
        record.state.holder->connection != who.connection)
      return Outcome::failure(Status::Held, camera + " is held by " + record.state.holder->label());
    return std::nullopt;
  }

  static std::optional<Outcome> reserved(const CameraRecord& record, uint8_t preset) {
    if (!record.config.reservedPresets.count(preset)) return std::nullopt;
    return Outcome::failure(Status::BadRequest, "preset " + std::to_string(preset) +
                                                    " is reserved for the camera's own functions");
  }

  // A preset's name changed or taken away: an admin's, never for a reserved preset. It sends
  // nothing, so a line that is down or a holder does not stand in its way.
  std::optional<Outcome> refuseNaming(CameraRecord& record, const Operator& who, uint8_t preset) {
    if (auto refused = refuse(record, who, Ask::Admin)) {
      if (refused->status != Status::LineDown && refused->status != Status::Held) return refused;
    }
    return reserved(record, preset);
  }

  // The operator's repeats after someone else ended its hold: refused until it lets go for a
  // hold's time (a page stops sending once its user releases).
  std::optional<Outcome> holdEnded(CameraRecord& record, const Operator& who) {
    if (!record.endedFor || *record.endedFor != who.connection) return std::nullopt;
    const auto now = Clock::now();
    if (now >= record.endedUntil) {
      record.endedFor.reset();
      return std::nullopt;
    }
    record.endedUntil = now + std::chrono::milliseconds(holdMs);
    return Outcome::failure(Status::HoldEnded,
                            "camera " + std::to_string(record.config.id) +
                                ": your hold was ended (stopped or taken over); release first");
  }

  std::optional<Outcome> tooBusy(const CameraRecord& record) const {
    if (record.link->queue.waiting(record.index) < kMaxWaiting) return std::nullopt;
    return Outcome::failure(Status::Busy, "camera " + std::to_string(record.config.id) + " has " +
                                              std::to_string(kMaxWaiting) +
                                              " frames waiting for its line; try again");
  }

  // ---- the end of every move ----

  // The timer is moved only to an earlier deadline: a hold's repeat moves its own deadline
  // later, and re-arming the timer for each of thousands of repeats a second would cost more
  // than the one early wake-up that finds nothing due and waits for the next deadline.
  void armEnds() {
    const auto next = ends.next();
    if (!next) {
      endTimer.cancel();
      endTimerAt.reset();
      return;
    }
    if (endTimerAt && *endTimerAt <= *next) return;
    endTimerAt = *next;
    endTimer.expires_at(*next);
    endTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      endTimerAt.reset();
      endsDue();
    });
  }

  void endsDue() {
    for (uint64_t id : ends.expire(Clock::now())) {
      CameraRecord* record = find(id);
      if (record == nullptr) continue;
      const bool moving = moveInForce(*record);
      letGo(*record);
      if (moving && record->link->state.up && !ending) {
        ++deadmanStops;
        runStop(*record);
      }
      changed(*record);
    }
    armEnds();
  }

  // ---- events ----

  // The subscribers as they are now; one that leaves meanwhile is skipped.
  std::vector<Subscriber*>& each() {
    ++delivering;
    return subscribers;
  }
  void done() {
    if (--delivering > 0) return;
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), nullptr),
                      subscribers.end());
  }

  void changed(CameraRecord& record) {
    ++record.state.version;
    for (Subscriber* s : each()) {
      if (s) s->cameraChanged(record.config.id);
    }
    done();
  }

  void lineChanged(LineLink& link) {
    for (Subscriber* s : each()) {
      if (s) s->lineChanged(link.index);
    }
    done();
  }

  void presetsChanged(CameraRecord& record) {
    for (Subscriber* s : each()) {
      if (s) s->presetsChanged(record.config.id);
    }
    done();
  }

  static constexpr std::size_t kMaxWaiting = 32;
  static constexpr std::chrono::seconds kReopenEvery{2};
  static constexpr std::chrono::milliseconds kWatchEvery{100};
  static constexpr std::chrono::milliseconds kLastStopWait{100};
  // At the end, how long a line that owes stops is tried again before its cameras are given up.
  static constexpr std::chrono::milliseconds kOwedStopsBound{3000};
  static constexpr std::chrono::milliseconds kOwedStopsRetry{200};

  bool owesStops(const LineLink& link) const {
    for (const CameraRecord* record : link.cameras) {
      if (record->stopOnReopen) return true;
    }
    return false;
  }

  // A line that is down while its cameras are owed stops: opened again now, and each stop
  // written as the last frames of all (the driver objects may be gone). True when delivered.
  bool deliverOwed(LineLink& link) {
    if (link.state.up || !owesStops(link)) return !owesStops(link);
    link.port.reset();
    if (!openLine(link)) return false;
    logWarning(link.config.device + " is back: delivering the stops it owes");
    bool all = true;
    for (CameraRecord* record : link.cameras) {
      if (!record->stopOnReopen) continue;
      if (link.port->writeLast(record->driver->plainStop(), kLastStopWait))
        record->stopOnReopen = false;
      else
        all = false;
    }
    link.port->restore();
    return all;
  }

  // Tries every line that owes stops until each is delivered or the bound has passed.
  void deliverAllOwed(Clock::time_point deadline, std::function<void()> done) {
    bool left = false;
    for (auto& link : links) left = !deliverOwed(*link) || left;
    if (!left || Clock::now() >= deadline) return done();
    auto retry = std::make_shared<ptztools::Timer>(io, kOwedStopsRetry);
    retry->async_wait([this, retry, deadline, done](const boost::system::error_code&) {
      deliverAllOwed(deadline, done);
    });
  }

  asio::io_context& io;
  const ptztools::LineSettings settings;
  const int holdMs;
  const std::chrono::milliseconds maxMove;
  ptztools::Session session;
  std::vector<std::unique_ptr<LineLink>> links;
  std::vector<std::unique_ptr<LineLink>> retiredLinks;  // removed by a reload, settling
  std::vector<std::unique_ptr<CameraRecord>> records;
  std::vector<uint64_t> order;
  std::unordered_map<uint64_t, CameraRecord*> byId;
  std::unordered_map<const ptztools::Camera*, CameraRecord*> byDriver;
  PresetNames presetNames;
  Deadman ends;     // every hold's and timed move's end
  Deadman settles;  // every go-to's travel
  ptztools::Timer endTimer;
  std::optional<Clock::time_point> endTimerAt;  // what endTimer waits for, while it waits
  ptztools::Timer settleTimer;
  ptztools::Timer watchTimer;
  std::vector<Subscriber*> subscribers;
  int delivering = 0;
  bool ending = false;
  uint64_t deadmanStops = 0;
};

CameraService::CameraService(asio::io_context& io, const Config& config, ptztools::Module& module)
    : impl_(std::make_unique<Impl>(io, config, module)) {}

// The session releases the driver objects; the lines go after them.
CameraService::~CameraService() { impl_->session.shutdown(); }

bool CameraService::start(bool waitForLines, std::string& error) {
  Impl& m = *impl_;
  error = m.presetNames.load();
  if (!error.empty()) return false;
  for (auto& record : m.records) {
    for (const auto& [preset, name] : record->config.presets)
      m.presetNames.seed(record->config.id, preset, name);
  }
  for (auto& link : m.links) {
    for (Impl::CameraRecord* record : link->cameras) {
      if (!m.addDriver(*record, error)) return false;
    }
  }
  for (auto& link : m.links) {
    if (!m.openLine(*link) && !waitForLines) {
      error = link->state.error;
      return false;
    }
    if (!link->state.up)
      logWarning(link->state.error + "; trying again every " +
                 std::to_string(Impl::kReopenEvery.count()) + "s");
  }
  m.watchLines();
  return true;
}

Outcome CameraService::move(uint64_t camera, const Operator& who, const MoveRequest& request) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (!axesInRange(request.axes))
    return Outcome::failure(Status::BadRequest, "an axis moves -1, 0 or +1");
  if (request.speed && (request.speed->pan < 0 || request.speed->pan > 100 ||
                        request.speed->tilt < 0 || request.speed->tilt > 100))
    return Outcome::failure(Status::BadRequest, "speed: pan and tilt from 0 to 100");
  if (request.end.kind == MoveEnd::Kind::After && request.end.after.count() <= 0)
    return Outcome::failure(Status::BadRequest, "a timed move lasts at least 1 ms");
  // The axes left out keep what the camera was asked to do, unless someone else asked it.
  const bool ownMotion =
      !record->state.holder || record->state.holder->connection == who.connection;
  Motion motion = applied(ownMotion ? sentMotion(*record->driver) : Motion{}, request.axes);
  std::string note;
  const MoveCode* move = moveOfMotion(motion);
  if (move == nullptr && motion.any()) {
    motion = applied(Motion{}, request.axes);
    move = moveOfMotion(motion);
    if (move == nullptr && motion.any())
      return Outcome::failure(Status::BadRequest,
                              "one move at a time: pan and tilt, or one of zoom, focus and iris");
    note = "the other axes stop: a frame carries pan and tilt or one lens axis";
  }
  if (!motion.any()) return stop(camera, who);
  if (auto refused = m.refuse(*record, who, Ask::Move)) return *refused;
  if (auto ended = m.holdEnded(*record, who)) return *ended;
  if (auto busy = m.tooBusy(*record)) return *busy;
  // A repeat of the move in force only re-arms its end: nothing new goes out.
  const bool same =
      record->state.holder && record->state.holder->connection == who.connection &&
      record->heldCode == move->code &&
      record->heldSpeed.has_value() == request.speed.has_value() &&
      (!request.speed || speedWord(*record->heldSpeed) == speedWord(*request.speed)) &&
      Impl::moveInForce(*record);
  Outcome outcome;
  if (!same) outcome = m.runMove(*record, *move, request.speed);
  if (outcome.result != PTZ_OK) return outcome;
  const auto now = Clock::now();
  if (request.end.kind == MoveEnd::Kind::Hold)
    m.ends.arm(camera, now);
  else
    m.ends.armUntil(camera, now + request.end.after);
  const bool newHolder =
      !record->state.holder || record->state.holder->connection != who.connection;
  record->state.holder = who;
  record->heldCode = move->code;
  record->heldSpeed = request.speed;
  record->heldEnd = request.end;
  m.armEnds();
  if (newHolder || !same) m.changed(*record);
  outcome.message = note;
  return outcome;
}

Outcome CameraService::stop(uint64_t camera, const Operator& who) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  m.endHoldFor(*record, who);
  if (!record->link->state.up) {
    record->stopOnReopen = record->stopOnReopen || record->driver->activity().stopOwed();
    m.changed(*record);
    return *m.refuse(*record, who, Ask::Stop);
  }
  return m.runStop(*record);
}

Outcome CameraService::release(uint64_t camera, const Operator& who) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (record->endedFor == who.connection) record->endedFor.reset();
  if (m.ending) return Outcome::failure(Status::ShuttingDown, "the gateway is shutting down");
  if (record->state.holder && record->state.holder->connection != who.connection)
    return Outcome::failure(Status::Held, "camera " + std::to_string(camera) + " is held by " +
                                              record->state.holder->label());
  m.letGo(*record);
  if (auto refused = m.refuse(*record, who, Ask::Stop)) return *refused;
  return m.runStop(*record);
}

Outcome CameraService::gotoPreset(uint64_t camera, const Operator& who, uint8_t preset) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (auto refused = m.refuse(*record, who, Ask::Move)) return *refused;
  if (auto busy = m.tooBusy(*record)) return *busy;
  m.letGo(*record);  // the camera now travels where it was sent, which no deadman may undo
  return m.run(*record, controlCommand(PTZ_GOTO_PRESET, "goto", {preset}));
}

Outcome CameraService::setPreset(uint64_t camera, const Operator& who, uint8_t preset,
                                 std::optional<std::string> name) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (auto refused = m.refuse(*record, who, Ask::Preset)) return *refused;
  if (auto refused = Impl::reserved(*record, preset)) return *refused;
  const auto& known = m.presetNames.of(camera);
  const auto existing = known.find(preset);
  PresetNames::Checked checked;
  if (name) {
    checked = m.presetNames.check(camera, preset, *name);
    if (!checked.error.empty()) return Outcome::failure(Status::BadRequest, checked.error);
  } else if (existing != known.end()) {
    checked.name = existing->second;  // stored again where it was named: the name stays
  }
  if (auto busy = m.tooBusy(*record)) return *busy;
  // The name is kept before the camera stores the position: a name that cannot be kept sends
  // nothing.
  if (const std::string error = m.presetNames.put(camera, preset, checked.name); !error.empty())
    return Outcome::failure(Status::Failed, error);
  m.presetsChanged(*record);
  return m.run(*record, controlCommand(PTZ_SET_PRESET, "set-preset", {preset}));
}

Outcome CameraService::namePreset(uint64_t camera, const Operator& who, uint8_t preset,
                                  const std::string& name) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (auto refused = m.refuseNaming(*record, who, preset)) return *refused;
  const PresetNames::Checked checked = m.presetNames.check(camera, preset, name);
  if (!checked.error.empty()) return Outcome::failure(Status::BadRequest, checked.error);
  if (const std::string error = m.presetNames.put(camera, preset, checked.name); !error.empty())
    return Outcome::failure(Status::Failed, error);
  m.presetsChanged(*record);
  return Outcome{};
}

Outcome CameraService::clearPreset(uint64_t camera, const Operator& who, uint8_t preset) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (auto refused = m.refuseNaming(*record, who, preset)) return *refused;
  if (!m.presetNames.of(camera).count(preset))
    return Outcome::failure(Status::NotFound, "camera " + std::to_string(camera) +
                                                  " has no preset " + std::to_string(preset));
  if (const std::string error = m.presetNames.remove(camera, preset); !error.empty())
    return Outcome::failure(Status::Failed, error);
  m.presetsChanged(*record);
  return Outcome{};
}

Outcome CameraService::startTour(uint64_t camera, const Operator& who,
                                 const std::vector<TourStop>& stops) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (stops.empty() || stops.size() > 255)
    return Outcome::failure(Status::BadRequest, "a tour has 1 to 255 stops");
  std::vector<uint8_t> bytes{static_cast<uint8_t>(stops.size())};
  for (const TourStop& s : stops) {
    if (s.speed.pan < 0 || s.speed.pan > 255 || s.speed.tilt < 0 || s.speed.tilt > 255)
      return Outcome::failure(Status::BadRequest, "a tour stop's speeds are 0 to 255");
    bytes.insert(bytes.end(), {s.preset, static_cast<uint8_t>(s.speed.pan),
                               static_cast<uint8_t>(s.speed.tilt), s.dwellSeconds});
  }
  if (auto refused = m.refuse(*record, who, Ask::Move)) return *refused;
  if (auto busy = m.tooBusy(*record)) return *busy;
  m.letGo(*record);
  return m.run(*record, controlCommand(PTZ_START_TOUR, "tour", std::move(bytes)));
}

Outcome CameraService::stopTour(uint64_t camera, const Operator& who) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (auto refused = m.refuse(*record, who, Ask::Move)) return *refused;
  return m.run(*record, controlCommand(PTZ_STOP_TOUR, "tour-stop"));
}

Outcome CameraService::setSpeed(uint64_t camera, const Operator& who, Speed speed) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (speed.pan < 0 || speed.pan > 255 || speed.tilt < 0 || speed.tilt > 255)
    return Outcome::failure(Status::BadRequest, "speed: pan and tilt from 0 to 255");
  if (auto refused = m.refuse(*record, who, Ask::Move)) return *refused;
  if (auto busy = m.tooBusy(*record)) return *busy;
  // The one request that leaves a hold as it is: the held move goes on at the new speed.
  Outcome outcome = m.run(
      *record, controlCommand(PTZ_SET_SPEED, "speed",
                              {static_cast<uint8_t>(speed.pan), static_cast<uint8_t>(speed.tilt)}));
  if (outcome.result == PTZ_OK) {
    const ptztools::SpeedStoreCheck check = ptztools::checkSpeedStore(*record->driver);
    outcome.speedStored = !check.failed;
    outcome.notStoredWhy = check.problem;
    // Every client is told, not only the one that asked: the speed they see is not kept.
    record->state.speedNotStored = check.problem;
    m.changed(*record);
  }
  return outcome;
}

Outcome CameraService::cameraFunction(uint64_t camera, const Operator& who, int32_t code) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (!isCameraFunction(code))
    return Outcome::failure(Status::BadRequest, "no camera function " + std::to_string(code));
  if (auto refused = m.refuse(*record, who, Ask::Move)) return *refused;
  if (auto busy = m.tooBusy(*record)) return *busy;
  m.letGo(*record);
  return m.run(*record, controlCommand(code, "function-" + std::to_string(code)));
}

Outcome CameraService::take(uint64_t camera, const Operator& who) {
  Impl& m = *impl_;
  Impl::CameraRecord* record = m.find(camera);
  if (record == nullptr) return Impl::noCamera(camera);
  if (auto refused = m.refuse(*record, who, Ask::Admin)) return *refused;
  const bool fromOther = record->state.holder && record->state.holder->connection != who.connection;
  Outcome outcome;
  if (fromOther) {
    // The displaced holder's repeats are refused, whatever its move was.
    record->endedFor = record->state.holder->connection;
    record->endedUntil = Clock::now() + std::chrono::milliseconds(m.holdMs);
    const bool moving = m.stopOwed(*record);
    m.letGo(*record);
    if (moving) outcome = m.runStop(*record);
  }
  if (!record->state.holder) {
    record->state.holder = who;
    record->heldEnd = MoveEnd::hold();
    m.ends.arm(camera, Clock::now());
    m.armEnds();
  }
  m.changed(*record);
  return outcome;
}

Outcome CameraService::execute(uint64_t camera, const Operator& who, const Command& command,
                               MoveEnd moveEnd) {
  if (command.type != Command::Type::Control)
    return Outcome::failure(Status::BadRequest, "not a camera command");
  if (const MoveCode* move = moveOfCode(command.code)) {
    MoveRequest request;
    request.axes = axesOf(move->motion);
    request.end = moveEnd;
    return this->move(camera, who, request);
  }
  const auto byte = [&](std::size_t i) {
    return i < command.bytes.size() ? command.bytes[i] : uint8_t{0};
  };
  switch (command.code) {
    case PTZ_STOP:
      return stop(camera, who);
    case PTZ_GOTO_PRESET:
      return gotoPreset(camera, who, byte(0));
    case PTZ_SET_PRESET:
      return setPreset(camera, who, byte(0));
    case PTZ_SET_SPEED:
      return setSpeed(camera, who, Speed{byte(0), byte(1)});
    case PTZ_STOP_TOUR:
      return stopTour(camera, who);
    case PTZ_START_TOUR: {
      std::vector<TourStop> stops;
      for (std::size_t i = 1; i + 3 < command.bytes.size(); i += 4)
        stops.push_back(TourStop{byte(i), Speed{byte(i + 1), byte(i + 2)}, byte(i + 3)});
      return startTour(camera, who, stops);
    }
    default:
      return cameraFunction(camera, who, command.code);
  }
}

void CameraService::connectionGone(uint64_t connection) {
  Impl& m = *impl_;
  for (auto& record : m.records) {
    if (record->endedFor == connection) record->endedFor.reset();
    if (!record->state.holder || record->state.holder->connection != connection) continue;
    const bool moving = Impl::moveInForce(*record);
    m.letGo(*record);
    if (moving && record->link->state.up && !m.ending) m.runStop(*record);
    m.changed(*record);
  }
}

bool CameraService::hasCamera(uint64_t camera) const { return impl_->find(camera) != nullptr; }

const CameraState* CameraService::state(uint64_t camera) const {
  const Impl::CameraRecord* record = impl_->find(camera);
  return record == nullptr ? nullptr : &record->state;
}

std::vector<uint64_t> CameraService::cameras() const { return impl_->order; }

const LineState& CameraService::line(std::size_t index) const {
  return impl_->links.at(index)->state;
}

std::size_t CameraService::lineCount() const { return impl_->links.size(); }

std::vector<Preset> CameraService::presets(uint64_t camera) const {
  std::vector<Preset> all;
  for (const auto& [number, name] : impl_->presetNames.of(camera))
    all.push_back(Preset{number, name});
  return all;
}

bool CameraService::presetReserved(uint64_t camera, uint8_t preset) const {
  const Impl::CameraRecord* record = impl_->find(camera);
  return record != nullptr && record->config.reservedPresets.count(preset) != 0;
}

int CameraService::holdMs() const { return impl_->holdMs; }
std::chrono::milliseconds CameraService::maxMove() const { return impl_->maxMove; }
uint64_t CameraService::deadmanStops() const { return impl_->deadmanStops; }

void CameraService::setOnvifAddress(uint64_t camera, std::string address) {
  Impl::CameraRecord* record = impl_->find(camera);
  if (record == nullptr) return;
  record->state.onvifAddress = std::move(address);
  impl_->changed(*record);
}

void CameraService::subscribe(Subscriber* subscriber) { impl_->subscribers.push_back(subscriber); }

void CameraService::unsubscribe(Subscriber* subscriber) {
  Impl& m = *impl_;
  auto it = std::find(m.subscribers.begin(), m.subscribers.end(), subscriber);
  if (it == m.subscribers.end()) return;
  if (m.delivering > 0)
    *it = nullptr;  // taken out once the event has gone round
  else
    m.subscribers.erase(it);
}

void CameraService::shutdown(std::function<void()> done) {
  Impl& m = *impl_;
  if (m.ending) return;
  m.ending = true;
  m.endTimer.cancel();
  m.endTimerAt.reset();
  m.settleTimer.cancel();
  m.watchTimer.cancel();
  for (auto& record : m.records) m.letGo(*record);
  // A line that went away owes its cameras their stops: it is tried once more now, so that the
  // stops go out the ordinary way.
  for (auto& link : m.links) {
    if (link->state.up || !m.owesStops(*link) || !m.openLine(*link)) continue;
    for (Impl::CameraRecord* record : link->cameras) {
      if (record->stopOnReopen) m.runStop(*record);
      record->stopOnReopen = false;
    }
  }
  // Each camera is left where it was sent: a tour stopped with its stop, a move stopped, nothing
  // after a go-to. Then the driver objects go.
  m.session.shutdown();
  // What a line failed to take meanwhile is tried again for a few seconds before it is given
  // up (and reported by mayStillMove).
  auto delivered = [&m, done] { m.deliverAllOwed(Clock::now() + Impl::kOwedStopsBound, done); };
  auto remaining = std::make_shared<std::size_t>(m.links.size() + 1);
  auto one = [remaining, delivered] {
    if (--*remaining == 0) delivered();
  };
  for (auto& link : m.links) {
    if (!link->port || !link->state.up) {
      one();
      continue;
    }
    ptztools::Line* port = link->port.get();
    port->whenIdle([port, one] { port->settle(one); });
  }
  one();
}

void CameraService::stopEverything(std::function<void()> done) {
  Impl& m = *impl_;
  for (auto& record : m.records) {
    m.letGo(*record);
    if (!m.stopOwed(*record)) continue;
    if (record->state.touring) m.run(*record, controlCommand(PTZ_STOP_TOUR, "tour-stop"));
    if (record->link->state.up)
      m.runStop(*record);
    else
      record->stopOnReopen = record->stopOnReopen || record->driver->activity().stopOwed();
    m.changed(*record);
  }
  m.armEnds();
  auto remaining = std::make_shared<std::size_t>(m.links.size() + 1);
  auto one = [remaining, done] {
    if (--*remaining == 0) done();
  };
  for (auto& link : m.links) {
    if (!link->port || !link->state.up) {
      one();
      continue;
    }
    link->port->whenIdle(one);
  }
  one();
}

std::vector<std::string> CameraService::mayStillMove() const {
  std::vector<std::string> cameras;
  for (const auto& record : impl_->records) {
    if (record->stopOnReopen)
      cameras.push_back("camera " + std::to_string(record->config.id) + " (" + record->config.name +
                        ") on " + record->link->config.device);
  }
  return cameras;
}

void CameraService::lastResort() {
  // The lines a reload removed too: one may still be writing a removed camera's stop.
  for (auto* links : {&impl_->links, &impl_->retiredLinks}) {
    for (auto& link : *links) {
      ptztools::Line* port = link->port.get();
      if (port == nullptr) continue;
      for (Impl::CameraRecord* record : link->cameras) {
        if (record->driver != nullptr && record->driver->stopOwed())
          port->writeLast(record->driver->plainStop(), Impl::kLastStopWait);
      }
      port->restore();
    }
  }
}

void CameraService::reconfigure(const Config& next, const ReloadPlan& plan) {
  Impl& m = *impl_;
  if (m.ending) return;
  for (uint64_t id : plan.camerasRemoved) {
    // Its preset names stay in the file, for the day it comes back.
    if (Impl::CameraRecord* record = m.find(id)) m.retire(*record);
  }
  for (const std::string& device : plan.linesRemoved) {
    for (std::size_t i = 0; i < m.links.size(); ++i) {
      if (m.links[i]->config.device == device) {
        m.retireLine(i);
        break;
      }
    }
  }
  for (const LineConfig& lineConfig : next.lines) {
    Impl::LineLink* link = nullptr;
    for (auto& l : m.links) link = l->config.device == lineConfig.device ? l.get() : link;
    const bool newLine = link == nullptr;
    if (newLine) link = &m.addLink(lineConfig);
    for (const CameraConfig& cameraConfig : lineConfig.cameras) {
      const bool added = std::find(plan.camerasAdded.begin(), plan.camerasAdded.end(),
                                   cameraConfig.id) != plan.camerasAdded.end();
      if (added) {
        Impl::CameraRecord& record = m.addRecord(*link, cameraConfig);
        for (const auto& [preset, name] : cameraConfig.presets)
          m.presetNames.seed(cameraConfig.id, preset, name);
        std::string error;
        if (!m.addDriver(record, error)) {
          logError(error);
          m.retire(record);
          continue;
        }
        m.changed(record);
      } else if (Impl::CameraRecord* record = m.find(cameraConfig.id)) {
        // Kept where it is, doing what it does; what people call it may change.
        record->config.name = cameraConfig.name;
        record->config.presets = cameraConfig.presets;
        record->config.reservedPresets = cameraConfig.reservedPresets;
        if (record->state.name != cameraConfig.name) {
          record->state.name = cameraConfig.name;
          m.changed(*record);
        }
      }
    }
    // A line that cannot be opened is retried as one that failed later.
    if (newLine && !m.openLine(*link)) link->nextAttempt = Clock::now() + Impl::kReopenEvery;
    if (newLine) m.lineChanged(*link);
  }
  // The cameras in the new file's order.
  std::vector<uint64_t> order;
  for (const LineConfig& lineConfig : next.lines) {
    for (const CameraConfig& cameraConfig : lineConfig.cameras) {
      if (m.find(cameraConfig.id)) order.push_back(cameraConfig.id);
    }
  }
  m.order = order;
  for (auto& link : m.links) m.lineChanged(*link);
  for (Subscriber* s : m.each()) {
    if (s) s->camerasReconfigured(plan);
  }
  m.done();
}

}  // namespace ptzgate
