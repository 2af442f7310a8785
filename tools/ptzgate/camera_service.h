// The gateway's one camera service: every camera on every line, what each is doing, who holds
// it, the end of every move, its presets' names, and the end that leaves nothing moving. Every
// front end (HTTP, the WebSocket, ONVIF, MQTT) is a thin adapter: it turns its protocol into the
// typed requests below, maps the Outcome to its own answer, and shows what the events say. None
// keeps camera state of its own.
//
// Rules every front end can rely on:
// - Everything runs on the loop's thread: call the service from handlers on the loop only.
// - A stop is never refused (only an unknown camera, or a line that is down, stops it from going
//   out), never queued behind another camera's frames: it replaces what waits for its camera and
//   goes first on its line.
// - Every move ends by itself: a Move names its end (a hold's deadman, re-armed by the holder's
//   repeats; or a fixed time: a REST move's for_ms, ONVIF's Timeout), and the camera's stop goes
//   out when it passes, to the frame. A move without an end of its own ends after the
//   configuration's longest move.
// - The operator lock holds across front ends: a camera being moved by one operator (a hold or a
//   timed move in force) refuses every other operator's move, go-to, lens, preset, tour and
//   speed with Status::Held; a stop from anyone goes out and ends the hold. An admin may take
//   the camera over. The holder's repeats after someone else ended its hold get
//   Status::HoldEnded until it releases (or its deadman passes) and holds again.
// - Roles: a viewer may only stop; an operator moves, goes to presets, runs tours and sets the
//   stored speed; an admin also sets, names and clears presets and takes cameras over.
//   Anything else is Status::Forbidden, and nothing is sent.
// - A refused request sends nothing.
#ifndef TOOLS_PTZGATE_CAMERA_SERVICE_H
#define TOOLS_PTZGATE_CAMERA_SERVICE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/activity.h"
#include "core/commands.h"
#include "core/core.h"
#include "core/frames.h"
#include "core/session.h"
#include "ptzgate/config.h"

namespace ptzgate {

struct ReloadPlan;
using ptztools::Clock;

// ---- who asks ----

enum class FrontEnd { Http, WebSocket, Onvif, Mqtt };
// "http", "ws", "onvif", "mqtt"
const char* frontEndName(FrontEnd frontEnd);

// "viewer", "operator", "admin" (Role: the configuration's, config.h)
const char* roleName(Role role);

// Who a request comes from. The lock is keyed by `connection`: two requests with the same
// connection id are the same operator. Take ids from CameraService::newConnection(), unique
// across front ends; a front end whose operator spans many TCP connections keeps one id for it
// (MQTT: one for the gateway's MQTT client, as the lock counts MQTT as one operator; ONVIF: one
// per ONVIF user and camera device).
struct Operator {
  FrontEnd frontEnd = FrontEnd::Http;
  std::string user;  // "local" on a gateway without users
  uint64_t connection = 0;
  Role role = Role::Operator;
  // "ops (connection 3)": how others are told who holds a camera.
  std::string label() const;
};

// ---- what comes back ----

enum class Status {
  Ok,            // the module took the request (Outcome::result says what it answered)
  NotFound,      // no such camera, or no such preset name
  BadRequest,    // a value out of range, a name in use, a reserved preset, a move with no axis
  Forbidden,     // the operator's role may not do this
  Held,          // another operator holds the camera (Outcome::message names who)
  HoldEnded,     // this operator's hold was ended by a stop or a take-over: release first
  Busy,          // the camera has too many frames waiting for its line (never for a stop)
  LineDown,      // the camera's line is down (the message says why)
  ShuttingDown,  // the gateway is ending
  Failed,        // the gateway could not keep what was asked (a file of its own not written)
};

// 200, 404, 400, 403, 409, 409, 429, 503, 503, 500: the one mapping every HTTP answer uses.
int httpStatus(Status status);
// "ok", "not_found", "bad_request", "forbidden", "held", "hold_ended", "busy", "line_down",
// "shutting_down", "failed": for messages of front ends that have no numbers (MQTT's error topic).
const char* statusName(Status status);

struct Outcome {
  Status status = Status::Ok;
  std::string message;      // empty when Ok; one line for the client otherwise
  int32_t result = PTZ_OK;  // the module's PtzResult of the last Control call, when Ok
  // A stored speed change: whether the settings file now holds it, and why not.
  std::optional<bool> speedStored;
  std::string notStoredWhy;

  bool ok() const { return status == Status::Ok; }
  static Outcome failure(Status status, std::string message) {
    Outcome o;
    o.status = status;
    o.message = std::move(message);
    return o;
  }
};

// ---- requests ----

// Per axis: -1 (left, down, wide, near, close), 0 (stop this axis), +1 (right, up, tele, far,
// open), or nothing: the axis keeps what it does now (ONVIF's axis left out of a ContinuousMove).
// Lens moves (zoom, focus, iris) are moves of those axes.
struct Axes {
  std::optional<int> pan, tilt, zoom, focus, iris;
};

// The axes a move command of the module (PTZ_LEFT, PTZ_ZOOM_TELE, ...) sets, every one of them
// stated: the words "left", "zoom-tele" as a move. Nothing for any other code.
std::optional<Axes> moveAxes(int32_t code);

// How a move ends by itself.
struct MoveEnd {
  enum class Kind {
    Hold,   // the deadman: hold_ms after the last repeat from the same operator
    After,  // `after` from this request (a REST move's for_ms, ONVIF's Timeout); a repeat from
            // the same operator counts `after` again from its own arrival
  };
  Kind kind = Kind::Hold;
  std::chrono::milliseconds after{0};
  static MoveEnd hold() { return MoveEnd{}; }
  static MoveEnd afterTime(std::chrono::milliseconds t) { return MoveEnd{Kind::After, t}; }
};

// Pan and tilt speed on the host's scale (0..100; 100 is the wire's 0x3F).
struct Speed {
  int pan = 0;
  int tilt = 0;
};

struct MoveRequest {
  Axes axes;
  // For this move only: written through the driver object's speed pointer, never stored (the
  // stored speed is what a move without one uses). Nothing: the stored speed.
  std::optional<Speed> speed;
  MoveEnd end;
};
// The merged motion is what one module command can carry (a pan and tilt direction, or one lens
// axis). Where the axes kept and the axes given need two commands, the axes given win and the
// kept ones stop (Outcome::message says so): a Pelco-D frame of the module carries one motion.
// A move that leaves every axis at 0 is a stop (never refused, from anyone).

struct TourStop {
  uint8_t preset = 0;
  Speed speed;
  uint8_t dwellSeconds = 0;
};

// A preset as every front end shows it.
struct Preset {
  uint8_t number = 0;
  std::string name;  // empty: not named
};

// ---- what a camera is doing ----

// A frame the line took, decoded once for everyone.
struct FrameRecord {
  uint64_t camera = 0;
  std::size_t line = 0;  // the index of its line (line())
  ptztools::DecodedFrame decoded;
  std::string hex;        // "FF 01 00 04 31 31 67"
  std::string text;       // "pan left 49"
  std::string json;       // the core's frame fields (ptztools::jsonFields) in braces
  int64_t atEpochMs = 0;  // wall clock, for people
  Clock::time_point at;   // when its write started
};

struct CameraState {
  uint64_t id = 0;
  std::string name;
  std::size_t line = 0;  // the index of its line (line())
  uint32_t address = 0;  // on its line; whether the line is up: line(line).up
  // What the frames that reached the camera left it doing, as the core's one reading of a frame
  // (core/activity.h) says; the flags below are read from it, never worked out apart.
  ptztools::CameraActivity activity;
  bool panTiltMoving = false;
  bool lensMoving = false;  // zoom, focus or iris
  bool zoomMoving = false;
  bool touring = false;
  std::optional<uint8_t> atPreset;  // after a go-to that nothing has moved away from since
  // A go-to counts as moving until the configuration's settle time has passed (ONVIF's
  // MoveStatus): the head travels, though no frame says so.
  bool settling = false;
  std::string motion;  // "pan left 49" while moving, else empty
  std::optional<Operator> holder;
  Speed speed;  // the stored speed in force (not a move's own)
  // Why the last speed change is not in the settings file (it is lost when the gateway ends),
  // else empty.
  std::string speedNotStored;
  std::optional<FrameRecord> lastFrame;
  // Where the camera is an ONVIF device ("http://192.0.2.5:8001/onvif/device_service"), for the
  // page to show; empty when it is none.
  std::string onvifAddress;
  // Bumped by every change of the above: a front end that coalesces sends a camera's state when
  // its version differs from the one it last sent.
  uint64_t version = 0;

  bool moving() const { return panTiltMoving || lensMoving || settling; }
};

struct LineState {
  std::string device;
  bool up = false;
  std::string error;  // why it is down, else empty
  uint64_t framesWritten = 0;
  uint64_t framesLost = 0;
  std::size_t waiting = 0;
  std::vector<uint64_t> cameras;
  uint64_t version = 0;
};

// ---- events ----

// Told on the loop's thread, inside the service's own work: a subscriber records what to send
// (a camera id in a set, the frame in a bounded list) and sends later, once per loop turn (it
// posts its own flush to the loop when it first has something); it must not call back into the
// service from these, other than to unsubscribe itself.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Something of the camera's state changed (read it with state() when sending; several
  // changes between two sends are one). A frame that leaves the camera doing what it did (a
  // repeated move, a preset stored) changes only lastFrame and is told by frameWritten alone.
  virtual void cameraChanged(uint64_t camera) = 0;
  // A frame went out on a line.
  virtual void frameWritten(const FrameRecord& frame) = 0;
  // A line went down or came back; its cameras' cameraChanged follow.
  virtual void lineChanged(std::size_t line) = 0;
  // A preset of the camera was set, named, renamed or cleared: read presets() when sending.
  virtual void presetsChanged(uint64_t camera) { (void)camera; }
  // A reread configuration was applied (reconfigure): the cameras it added, removed and
  // renamed, after each one's cameraChanged and each line's lineChanged.
  virtual void camerasReconfigured(const ReloadPlan& plan) { (void)plan; }
};

// ---- the service ----

class CameraService {
 public:
  // The cameras of `config`, driven by `module`; preset names are kept in the current directory
  // (the state dir). What it takes of the configuration: hold_ms, max_move_ms (the end of a move
  // that names none), goto_settle_ms (how long a go-to counts as moving), the users' roles, and
  // per camera its seeded preset names ("presets") and the numbers the camera keeps for its own
  // functions ("reserved_presets": refused for set and naming, never for go-to).
  CameraService(asio::io_context& io, const Config& config, ptztools::Module& module);
  ~CameraService();
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;

  // Creates the driver objects, reads the preset names and opens the lines. A line that cannot
  // be opened fails the start (false, `error` says which and why) unless `waitForLines`: then it
  // is retried like a line that failed later.
  bool start(bool waitForLines, std::string& error);

  uint64_t newConnection() { return ++lastConnection_; }

  // -- requests; every one names the camera by its configured id --
  Outcome move(uint64_t camera, const Operator& who, const MoveRequest& request);
  // Taken from anyone, also while shutting down. On a line that is down: Status::LineDown, and
  // the stop is owed: it goes out first when the line is back.
  Outcome stop(uint64_t camera, const Operator& who);
  // Ends `who`'s hold on the camera with its stop (Status::Held when another holds it).
  Outcome release(uint64_t camera, const Operator& who);
  Outcome gotoPreset(uint64_t camera, const Operator& who, uint8_t preset);
  // Stores the camera's position as `preset`, naming it when `name` is given (admin).
  Outcome setPreset(uint64_t camera, const Operator& who, uint8_t preset,
                    std::optional<std::string> name = std::nullopt);
  // Names (or renames) a preset without moving the camera (admin). Names are unique per camera,
  // ignoring case; an empty name takes the name away.
  Outcome namePreset(uint64_t camera, const Operator& who, uint8_t preset, const std::string& name);
  // Forgets the preset and its name (admin). The module has no command that clears a preset in
  // the camera: nothing goes out on the line.
  Outcome clearPreset(uint64_t camera, const Operator& who, uint8_t preset);
  Outcome startTour(uint64_t camera, const Operator& who, const std::vector<TourStop>& stops);
  Outcome stopTour(uint64_t camera, const Operator& who);
  // The stored speed (the settings file). Outcome::speedStored says whether it was stored.
  Outcome setSpeed(uint64_t camera, const Operator& who, Speed speed);
  // A camera function (9, 17, 19, 20, 23, 24: codes of the module that reach the camera's own
  // functions).
  Outcome cameraFunction(uint64_t camera, const Operator& who, int32_t code);
  // An admin takes the camera: the holder's hold ends with a stop (its repeats get
  // Status::HoldEnded), and the admin holds it for hold_ms, re-armed by its own moves.
  Outcome take(uint64_t camera, const Operator& who);
  // One command of the core's command language (the REST body's and MQTT's words, parsed at
  // the edge): dispatched to the requests above. A move from here ends after `moveEnd`.
  Outcome execute(uint64_t camera, const Operator& who, const ptztools::Command& command,
                  MoveEnd moveEnd);

  // A connection closed or dropped: every camera it holds gets its stop now.
  void connectionGone(uint64_t connection);

  // -- what is --
  bool hasCamera(uint64_t camera) const;
  // Null for an unknown camera; valid as long as the service lives.
  const CameraState* state(uint64_t camera) const;
  std::vector<uint64_t> cameras() const;  // in the configuration's order
  const LineState& line(std::size_t index) const;
  std::size_t lineCount() const;
  std::vector<Preset> presets(uint64_t camera) const;  // set or named, in number order
  bool presetReserved(uint64_t camera, uint8_t preset) const;
  int holdMs() const;
  std::chrono::milliseconds maxMove() const;
  uint64_t deadmanStops() const;

  // Told by the ONVIF front end once its device for the camera listens.
  void setOnvifAddress(uint64_t camera, std::string address);

  void subscribe(Subscriber* subscriber);
  void unsubscribe(Subscriber* subscriber);

  // A reread configuration, as `plan` worked it out from the one in force (reload_plan.h):
  // each camera removed gets its stop (its tour's stop) and goes, each line removed is given
  // back once its cameras' stops are out; each camera and line added starts, a line that cannot
  // be opened being retried as one that failed; a camera kept takes its new name and presets'
  // seeds and goes on with what it does, its hold included. The times (hold_ms and the like)
  // stay those of the start.
  void reconfigure(const Config& next, const ReloadPlan& plan);

  // The orderly end: refuses new requests (Status::ShuttingDown; a stop is still taken), leaves
  // every camera where it was sent (a tour stopped, a move stopped), lets each line write what
  // waits and settle, then calls `done`.
  void shutdown(std::function<void()> done);
  // The last resort of a forced exit, from the OS layer's thread: a plain stop written last on
  // each line for every camera that may still move.
  void lastResort();
  // Before the process is suspended (a signal of the terminal's job control), when the deadman
  // cannot run: every camera that may move gets its stop, then `done` runs once each line is
  // idle. Holds end; requests are taken again afterwards.
  void stopEverything(std::function<void()> done);
  // After the end: the cameras whose stop could not be delivered (their line was down and did
  // not come back in time), as "camera 1 (north) on /dev/ttyUSB0".
  std::vector<std::string> mayStillMove() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t lastConnection_ = 0;
};

}  // namespace ptzgate

#endif
