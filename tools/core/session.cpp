#include "core/session.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/os.h"

namespace ptztools {

// ---- the module ----

Module::Module(const std::string& path)
    : library_(std::make_unique<os::Library>(path)), path_(path) {
  if (!library_->ok()) {
    error_ = library_->error();
    return;
  }
  // Through void(*)(), which converts to any function pointer type without a warning.
  auto resolve = [this](const char* name) {
    return reinterpret_cast<void (*)()>(error_.empty() ? library_->symbol(name) : nullptr);
  };
  getDrvInfo_ = reinterpret_cast<GetDrvInfoFn>(resolve("GetDrvInfo"));
  if (getDrvInfo_ == nullptr && error_.empty()) error_ = library_->error();
  getCommParamEx_ = reinterpret_cast<GetCommParamExFn>(resolve("GetCommParamEx"));
  if (getCommParamEx_ == nullptr && error_.empty()) error_ = library_->error();
  factory = reinterpret_cast<FactroyCXDrvFn>(resolve("FactroyCXDrv"));
  if (factory == nullptr && error_.empty()) error_ = library_->error();
}

Module::~Module() = default;

std::string Module::description() const {
  char text[128] = {0};
  if (getDrvInfo_ != nullptr) getDrvInfo_(text, nullptr, nullptr);
  text[sizeof text - 1] = '\0';
  return text;
}

CommParam Module::commParam() const {
  CommParam param{};
  if (getCommParamEx_ != nullptr) getCommParamEx_(&param);
  return param;
}

// ---- the cameras ----

namespace {

// Every live camera by its driver object: SendFn's only way back to us.
Mutex& registryMutex() {
  static Mutex mutex;
  return mutex;
}
// A handful of cameras at most: a list does.
std::vector<std::pair<PtzDrv*, Camera*>>& registry() {
  static std::vector<std::pair<PtzDrv*, Camera*>> cameras;
  return cameras;
}

// The camera whose Control call this thread is in: SendFn on any other thread is a tour's.
thread_local Camera* tCalling = nullptr;

// How many go-tos a tour thread may leave with the loop while the loop is inside the module.
constexpr std::size_t kInboxBound = 4;
// A tour thread waits for its frame in slices of this, so that a shutdown is seen soon.
constexpr std::chrono::milliseconds kTourWaitSlice{50};

}  // namespace

Camera* Camera::find(PtzDrv* drv) {
  std::lock_guard<Mutex> lock(registryMutex());
  for (const auto& entry : registry()) {
    if (entry.first == drv) return entry.second;
  }
  return nullptr;
}

int32_t PTZ_CALL Camera::sendFn(PtzDrv* drv, uint32_t, const uint8_t* frame, uint32_t length,
                                uint32_t) {
  Camera* camera = find(drv);
  if (camera == nullptr || frame == nullptr || length != PELCOD_FRAME_LENGTH) return 0;
  if (tCalling == camera) {
    camera->fromLoop(frame, camera->executing_ != 0 ? camera->executing_ : PTZ_GOTO_PRESET);
  } else {
    camera->fromTourThread(frame);
  }
  return 0;
}

Camera::Camera(asio::io_context& io, Module& module, uint64_t id, uint32_t port, uint32_t address,
               Sink sink)
    : io_(io),
      module_(module),
      sink_(std::move(sink)),
      id_(id),
      address_(static_cast<uint8_t>(address)) {
  PtzDrv* drv = nullptr;
  module.factory(&drv, id, &Camera::sendFn, 0);
  if (drv == nullptr) return;
  {
    std::lock_guard<Mutex> lock(registryMutex());
    registry().emplace_back(drv, this);
  }
  drv_ = drv;
  drv_->SetLink(port, address, 0);
}

Camera::~Camera() { shutdown(); }

void Camera::updateOwed() {
  owed_.store(sent_.stopOwed() || reached_.stopOwed() || endStopPending_);
}

void Camera::setTouring(bool touring) {
  sent_.touring = touring;
  reached_.touring = touring;
  updateOwed();
}

void Camera::queue(const FrameBytes& bytes, int32_t code) {
  const DecodedFrame decoded = decodeFrame(bytes);
  // Cameras differ in what a go-to to a preset they never stored does: some stop, some ignore
  // it and go on moving. A move in force is stopped first, so that either kind ends still or at
  // the preset; a go-to that follows no move is not held up by a stop.
  if (frameEffect(decoded) == FrameEffect::Travels &&
      sent_.state == CameraActivity::State::Moving) {
    queue(plainStop(), PTZ_STOP);
  }
  sent_ = activityAfter(sent_, decoded);
  updateOwed();
  lastCode_ = code;
  OutFrame frame;
  frame.bytes = bytes;
  frame.sender = this;
  {
    std::lock_guard<Mutex> lock(mutex_);
    frame.serial = ++queued_;
  }
  if (endStopQueued_) endStopSerial_ = frame.serial;
  sink_(frame);
}

void Camera::fromLoop(const uint8_t* frame, int32_t code) {
  FrameBytes bytes;
  std::copy(frame, frame + PELCOD_FRAME_LENGTH, bytes.begin());
  queue(bytes, code);
}

void Camera::fromTourThread(const uint8_t* frame) {
  FrameBytes bytes;
  std::copy(frame, frame + PELCOD_FRAME_LENGTH, bytes.begin());
  std::unique_lock<Mutex> lock(mutex_);
  if (closing_ || (inModule_ && inbox_.size() >= kInboxBound)) return;
  inbox_.push_back(bytes);
  // This frame is written once every frame queued so far and everything in the inbox is.
  const uint64_t mine = queued_ + inbox_.size();
  asio::post(io_, [this] { takeInbox(); });
  while (done_ < mine && !closing_ && !inModule_) written_.waitFor(mutex_, kTourWaitSlice);
}

void Camera::takeInbox() {
  for (;;) {
    FrameBytes bytes;
    {
      std::lock_guard<Mutex> lock(mutex_);
      if (inbox_.empty()) return;
      bytes = inbox_.front();
      inbox_.pop_front();
    }
    if (closing_) continue;
    queue(bytes, PTZ_GOTO_PRESET);
  }
}

void Camera::written(const Written& w) {
  if (w.error.empty()) {
    reached_ = activityAfter(reached_, decodeFrame(w.frame.bytes));
    if (endStopPending_ && w.frame.serial == endStopSerial_) endStopPending_ = false;
    updateOwed();
  }
  std::lock_guard<Mutex> lock(mutex_);
  if (w.frame.serial > done_) done_ = w.frame.serial;
  written_.notifyAll();
}

int32_t Camera::control(int32_t code, void* param) {
  // Stopping or replacing a tour waits for the tour thread, which must not wait for us then.
  const bool waitsForTour = code == PTZ_STOP_TOUR || (code == PTZ_START_TOUR && sent_.touring);
  if (waitsForTour) {
    std::lock_guard<Mutex> lock(mutex_);
    inModule_ = true;
    written_.notifyAll();
  }
  executing_ = code;
  Camera* const outer = tCalling;
  tCalling = this;
  const int32_t result = drv_->Control(code, param, 0);
  tCalling = outer;
  executing_ = 0;
  {
    std::lock_guard<Mutex> lock(mutex_);
    inModule_ = false;
  }
  takeInbox();
  return result;
}

std::string Camera::execute(const Command& command) {
  if (drv_ == nullptr) return command.text + ": the camera is shut down";
  void* param = command.bytes.empty() ? nullptr : const_cast<uint8_t*>(command.bytes.data());
  const int32_t result = control(command.code, param);
  lastResult_ = result;
  if (command.code == PTZ_START_TOUR && result == PTZ_OK) setTouring(true);
  if (command.code == PTZ_STOP_TOUR) setTouring(false);
  switch (result) {
    case PTZ_OK:
      return "";
    case PTZ_UNSUPPORTED:
      return command.text + ": the module does not support command code " +
             std::to_string(command.code);
    case PTZ_TOUR_EMPTY:
      return command.text + ": the module refused an empty tour";
    case PTZ_TOUR_FAILED:
      return command.text + ": the module could not start the tour";
    default:
      return command.text + ": the module answered " + std::to_string(result);
  }
}

uint16_t Camera::speed() const {
  if (drv_ == nullptr) return 0;
  const void* word = drv_->GetParamPtr(PTZ_PARAM_SPEED, 0);
  if (word == nullptr) return 0;
  // The module's tour thread writes it at each stop, as one atomic word.
  return __atomic_load_n(static_cast<const uint16_t*>(word), __ATOMIC_RELAXED);
}

bool Camera::setSpeedInForce(uint16_t word) {
  if (drv_ == nullptr) return false;
  void* pointer = drv_->GetParamPtr(PTZ_PARAM_SPEED, 0);
  if (pointer == nullptr) return false;
  __atomic_store_n(static_cast<uint16_t*>(pointer), word, __ATOMIC_RELAXED);
  return true;
}

FrameBytes Camera::plainStop() const {
  FrameBytes frame{};
  frame[PELCOD_BYTE_SYNC] = PELCOD_SYNC;
  frame[PELCOD_BYTE_ADDRESS] = address_;
  frame[PELCOD_BYTE_CHECKSUM] = pelcod_checksum(frame.data());
  return frame;
}

bool Camera::stopNow() {
  if (drv_ == nullptr || !stopOwed()) return false;
  queue(plainStop(), PTZ_STOP);
  return true;
}

namespace {
int32_t PTZ_CALL dropFrames(PtzDrv*, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }
}  // namespace

bool Camera::speedStored() const {
  PtzDrv* probe = nullptr;
  module_.factory(&probe, id_, &dropFrames, 0);
  if (probe == nullptr) return true;  // nothing to tell by
  const void* word = probe->GetParamPtr(PTZ_PARAM_SPEED, 0);
  const uint16_t stored = word != nullptr ? *static_cast<const uint16_t*>(word) : 0;
  probe->Release();
  return stored == speed();
}

void Camera::shutdown() {
  if (drv_ == nullptr) return;
  // The tour counts as running until its stop frame is out, so that a last resort that comes
  // while the module is still stopping the tour sends the stop itself.
  const bool tour = sent_.touring;
  if (tour) control(PTZ_STOP_TOUR, nullptr);
  {
    // From here on nothing of the tour's may follow the stop.
    std::lock_guard<Mutex> lock(mutex_);
    closing_ = true;
    inbox_.clear();
    written_.notifyAll();
  }
  if (tour || stopOwed()) {
    // Owed until it is out: a last resort that comes with the stop still waiting for the line
    // must send it itself.
    endStopPending_ = true;
    setTouring(false);
    endStopQueued_ = true;
    if (pelcod_stop_sets_preset_zero(lastCode_)) {
      queue(plainStop(), PTZ_STOP);
    } else {
      control(PTZ_STOP, nullptr);
    }
    endStopQueued_ = false;
  }
  {
    std::lock_guard<Mutex> lock(registryMutex());
    auto& cameras = registry();
    cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                                 [this](const auto& entry) { return entry.first == drv_; }),
                  cameras.end());
  }
  PtzDrv* drv = drv_;
  drv_ = nullptr;
  {
    std::lock_guard<Mutex> lock(mutex_);
    inModule_ = true;
  }
  drv->Release();
}

std::string Camera::storeAside() {
  if (aside_) return "";
  auto folder = std::make_unique<os::PrivateFolder>();
  if (!folder->error().empty()) return folder->error();
  aside_ = std::move(folder);
  return "";
}

std::string Camera::storeMovedFrom() const { return aside_ ? aside_->former() : std::string(); }

// ---- the session ----

Session::~Session() { shutdown(); }

Camera* Session::add(uint64_t id, uint32_t port, uint32_t address, Camera::Sink sink,
                     std::string& error) {
  auto camera = std::make_unique<Camera>(io_, module_, id, port, address, std::move(sink));
  if (!camera->ok()) {
    error = "the module could not create a driver for camera " + std::to_string(id);
    return nullptr;
  }
  cameras_.push_back(std::move(camera));
  return cameras_.back().get();
}

void Session::written(const Written& written) {
  for (const auto& camera : cameras_) {
    if (camera.get() == written.frame.sender) camera->written(written);
  }
}

void Session::shutdown() {
  for (const auto& camera : cameras_) camera->shutdown();
}

// ---- the speed store ----

namespace {

// The folder the link `file` in `directory` leads into ("" for a target with no folder in it).
std::string linkTargetFolder(const std::string& directory, const std::string& file) {
  const std::string target = os::linkTarget(file);
  const std::size_t slash = target.find_last_of("/\\");
  if (target.empty() || slash == std::string::npos) return directory;
  const std::string folder = target.substr(0, slash == 0 ? 1 : slash);
  const bool absolute =
      target[0] == '/' || target[0] == '\\' || (target.size() > 1 && target[1] == ':');
  return absolute ? folder : directory + "/" + folder;
}

}  // namespace

std::string settingsFileProblem(const std::string& folder) {
  const std::string directory = folder + kSettingsDirectory;
  const std::string file = folder + kSettingsFile;
  switch (os::pathKind(directory)) {
    case os::PathKind::Missing:
      // The module makes it on its first store, unless a link that leads nowhere is in its way.
      if (os::isLink(directory) || !os::mayAccess(folder.empty() ? "." : folder, true))
        return "the directory ini cannot be made here";
      return "";
    case os::PathKind::Directory:
      break;
    default:
      return "ini is not a directory";
  }
  switch (os::pathKind(file)) {
    case os::PathKind::Missing:
      // The module writes where a link leads, beside the file it ends at: that folder must be
      // there.
      if (os::isLink(file) &&
          os::pathKind(linkTargetFolder(directory, file)) != os::PathKind::Directory)
        return "ini/PTZ.ini is a link into a folder that does not exist";
      break;
    case os::PathKind::File:
      // The module reads the file whole before it writes the new one.
      if (!os::mayAccess(file, false)) return "ini/PTZ.ini cannot be read";
      break;
    default:
      return "ini/PTZ.ini is not a file";
  }
  // The module writes a new file beside the old one and renames it over.
  if (!os::mayAccess(directory, true)) return "the directory ini is not writable";
  return "";
}

SpeedStoreCheck checkSpeedStore(const Camera& camera) {
  SpeedStoreCheck check;
  const std::string movedFrom = camera.storeMovedFrom();
  if (!movedFrom.empty()) {
    const std::string problem = settingsFileProblem(movedFrom);
    if (!problem.empty())
      check.problem = "a run on the device could not store the speed in ./" +
                      std::string(kSettingsFile) + ": " + problem;
    return check;
  }
  if (camera.speedStored()) return check;
  const std::string problem = settingsFileProblem();
  check.problem = "the speed is not stored in ./" + std::string(kSettingsFile) + ": " +
                  (problem.empty() ? "the module could not write it" : problem);
  check.failed = true;
  return check;
}

}  // namespace ptztools
