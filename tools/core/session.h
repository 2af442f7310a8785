// The module and the cameras it drives: the module loaded once, one driver object per camera
// (each with its own port and address), the commands turned into Control calls, the frames the
// driver hands to SendFn routed to the camera they belong to, and what each camera is left
// doing at the end.
//
// SendFn gets the sending driver object (PtzDrv*) and nothing of ours, so the cameras are found
// by it in a table of every live camera. It is called on the loop's thread, inside our own
// Control calls, and on the module's tour thread. A frame from the loop's thread goes to the
// camera's sink at once; one from a tour thread is handed to the loop, and the tour thread waits
// until the line has written it, so that a tour (even with dwell 0) goes no faster than the line
// and queues nothing. While the loop is in a call that waits for the tour thread (stopping or
// replacing a tour, releasing the driver), the tour thread does not wait, and what it still sends
// past a small bound is dropped: those are go-tos of a tour that is being ended.
#ifndef TOOLS_CORE_SESSION_H
#define TOOLS_CORE_SESSION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PelcoD_Brastok.h"
#include "core/activity.h"
#include "core/commands.h"
#include "core/core.h"
#include "core/line.h"

namespace ptztools {

namespace os {
class Library;
class PrivateFolder;
}  // namespace os

// The driver module, loaded by path, with its three exports.
class Module {
 public:
  // On failure ok() is false and error() names the path and what the loader said.
  explicit Module(const std::string& path);
  // Unloads the module. Every camera must have been released before.
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // The module's one-line description (GetDrvInfo), in the platform's language and code page.
  std::string description() const;
  CommParam commParam() const;
  FactroyCXDrvFn factory = nullptr;

 private:
  std::unique_ptr<os::Library> library_;
  std::string path_;
  std::string error_;
  GetDrvInfoFn getDrvInfo_ = nullptr;
  GetCommParamExFn getCommParamEx_ = nullptr;
};

class Camera {
 public:
  // Where the camera's frames go, on the loop: a line's frame source, as a rule.
  using Sink = std::function<void(const OutFrame& frame)>;

  // Creates the driver object for `id` and sets its link. On failure ok() is false.
  Camera(asio::io_context& io, Module& module, uint64_t id, uint32_t port, uint32_t address,
         Sink sink);
  // Shuts down if that has not happened yet.
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  bool ok() const { return drv_ != nullptr; }
  uint64_t id() const { return id_; }
  uint8_t address() const { return address_; }

  // Runs one Control command (on the loop); returns an error line, or an empty string when the
  // module took it. Its frames are in the sink when it returns.
  std::string execute(const Command& command);
  // The module's result of the last Control call that execute made (PTZ_OK, PTZ_UNSUPPORTED,
  // ...), for a host that reports the number itself.
  int32_t lastResult() const { return lastResult_; }

  // The speed in force, as the module keeps it (low byte pan, high byte tilt): set by speed
  // commands and by each stop of a tour. 0 once the driver is released.
  uint16_t speed() const;
  // Puts `word` in force through the driver object's speed pointer: the next move goes at it,
  // and nothing is stored (a speed for one move only). False once the driver is released.
  bool setSpeedInForce(uint16_t word);

  // The line's word on one of this camera's frames (OutFrame::sender is this camera): what the
  // camera is left doing counts from the frames that reached it.
  void written(const Written& written);

  // What the camera is doing as far as the frames that reached it tell (written without a
  // failure), and as far as every frame handed to the sink tells (some may still wait). On the
  // loop only.
  const CameraActivity& activity() const { return reached_; }
  const CameraActivity& sentActivity() const { return sent_; }

  // Leaves the camera where the user sent it and lets the driver go. A running tour is stopped
  // and gets a stop frame; otherwise a stop goes out only when something still moves because of
  // us (see CameraActivity::stopOwed), never after a go-to, a preset, a camera function or a
  // stop: a camera takes a stop as "cancel the preset travel". After camera function 9 the
  // module's stop would store preset 0, so the plain stop is built here. Then the driver is
  // released. Safe to call more than once.
  void shutdown();

  // True while a tour runs or something moves because of us: a motion counts from when its frame
  // is handed on, a stop only once it is written, so that a last resort that looks meanwhile
  // sends a stop too many rather than one too few. The end's stop stays owed until it is out.
  // Safe from any thread.
  bool stopOwed() const { return owed_.load(); }

  // The plain stop for this camera's address, built without the module (for a last resort).
  FrameBytes plainStop() const;

  // Stops what moves because of us now, without the module (before the process is suspended):
  // the plain stop goes to the sink when a stop is owed. False when none was.
  bool stopNow();

  // Whether the speed in force is what the module stored for this camera: a second driver
  // object for the same camera reads back what the store holds. So a store that failed (a full
  // disk, a folder in the way, a link to nowhere) is found without a file of our own.
  bool speedStored() const;

  // For a dry run, once the driver has read the camera's stored speed: from here on what the
  // module stores goes to a private folder, made the process's current directory and removed
  // with the camera, so that the folder the run started in is left as it was. Empty, or why
  // the folder could not be made (nothing was changed then).
  std::string storeAside();
  // The folder the store was moved away from, absolute; empty when it was not.
  std::string storeMovedFrom() const;

  // For SendFn: the camera of `drv`, or null.
  static Camera* find(PtzDrv* drv);

 private:
  static int32_t PTZ_CALL sendFn(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                                 uint32_t extra);
  void fromLoop(const uint8_t* frame, int32_t code);
  void fromTourThread(const uint8_t* frame);
  void takeInbox();
  void queue(const FrameBytes& bytes, int32_t code);
  int32_t control(int32_t code, void* param);
  void setTouring(bool touring);
  void updateOwed();

  asio::io_context& io_;
  Module& module_;
  Sink sink_;
  PtzDrv* drv_ = nullptr;
  uint64_t id_;
  uint8_t address_;
  int32_t executing_ = 0;        // the code of our Control call in progress, on the loop
  int32_t lastCode_ = PTZ_STOP;  // of the last command that sent a frame
  int32_t lastResult_ = PTZ_OK;
  // On the loop.
  CameraActivity sent_;
  CameraActivity reached_;
  bool endStopQueued_ = false;   // shutdown's stop is being handed on
  bool endStopPending_ = false;  // shutdown's stop is owed until it is written
  uint64_t endStopSerial_ = 0;
  std::atomic<bool> owed_{false};

  // Shared with the tour thread.
  Mutex mutex_;
  Condition written_;
  std::deque<FrameBytes> inbox_;
  uint64_t queued_ = 0;    // frames given to the sink
  uint64_t done_ = 0;      // of those, written (or dropped)
  bool inModule_ = false;  // the loop is inside a Control or Release call
  bool closing_ = false;   // shut down: the tour's frames are dropped

  std::unique_ptr<os::PrivateFolder> aside_;  // removed once ~Camera's shutdown() released drv_
};

// The cameras of one tool: created on a loop with a module, released together.
class Session {
 public:
  Session(asio::io_context& io, Module& module) : io_(io), module_(module) {}
  // Shuts every camera down and releases it, in the order they were added.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new camera; null with `error` set when the module yields no driver object.
  Camera* add(uint64_t id, uint32_t port, uint32_t address, Camera::Sink sink, std::string& error);
  const std::vector<std::unique_ptr<Camera>>& cameras() const { return cameras_; }
  // The line's observer for frames of any camera of this session.
  void written(const Written& written);
  // Shuts every camera down (see Camera::shutdown).
  void shutdown();

 private:
  asio::io_context& io_;
  Module& module_;
  std::vector<std::unique_ptr<Camera>> cameras_;
};

// The speed a camera has until one is stored: 78 for pan and tilt (Pelco-D 49).
constexpr uint16_t kDefaultSpeedWord = 0x4E4E;
// Where the module keeps each camera's speed, relative to the current directory.
constexpr const char kSettingsDirectory[] = "ini";
constexpr const char kSettingsFile[] = "ini/PTZ.ini";

// Why the module cannot keep a speed in kSettingsFile of `folder` (the current directory when
// empty, else a path ending with a separator): "ini is not a directory", "ini/PTZ.ini is not a
// file", "the directory ini is not writable", ..., or an empty string when nothing is in the
// way that can be seen from outside. Nothing is created, and nothing is opened in a way that
// could block.
std::string settingsFileProblem(const std::string& folder = "");
// After a speed change: whether the camera's store holds the speed in force (the module cannot
// report that its store failed, so the host looks).
struct SpeedStoreCheck {
  // Empty when it does; else "the speed is not stored in ./ini/PTZ.ini: <why>". For a store
  // moved aside (a dry run), what a run on the device would meet in the folder it was moved
  // from: "a run on the device could not store the speed in ./ini/PTZ.ini: <why>".
  std::string problem;
  // The speed in force is lost when the camera is released: the change failed. False for a dry
  // run's forecast.
  bool failed = false;
};
SpeedStoreCheck checkSpeedStore(const Camera& camera);

}  // namespace ptztools

#endif
