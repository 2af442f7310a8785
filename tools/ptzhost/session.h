// One camera driven through the module: the driver object from creation to release, the host's
// commands turned into Control calls on it, and what the camera is left doing at the end.
#ifndef TOOLS_PTZHOST_SESSION_H
#define TOOLS_PTZHOST_SESSION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "PelcoD_Brastok.h"
#include "ptzhost/command_parser.h"
#include "ptzhost/module_loader.h"
#include "ptzhost/paced_transport.h"

namespace ptzhost {

class Session {
 public:
  // Creates the driver for `cameraId` with its frames going to `transport`, and sets its link.
  // One session per process: SendFn carries no context of ours, so the session is found
  // through a process-wide pointer. Throws ModuleError when the factory yields nothing.
  Session(Module& module, PacedTransport& transport, uint64_t cameraId, uint32_t port,
          uint32_t address);
  // Shuts down if that has not happened yet.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one Control command; returns an error line, or an empty string when the module took it.
  std::string execute(const Command& command);

  // The speed in force, as the module keeps it (low byte pan, high byte tilt): set by speed
  // commands and by each stop of a tour. 0 once the driver is released.
  uint16_t speed() const;

  // Leaves the camera where the user sent it and lets the driver go. A running tour is stopped
  // and gets a stop frame; otherwise a stop goes out only when something still moves because of
  // us (the last motion frame was a move, zoom, focus or iris command), never after a go-to, a
  // preset, a camera function or a stop: a camera takes a stop as "cancel the preset travel".
  // Then the driver is released. Safe to call more than once.
  void shutdown();

  // The last resort when the process is forced to end: sends a plain stop when one is still
  // owed, without the module (which may be what hangs), waiting at most `wait` for the line,
  // and lets nothing follow it. Safe from any thread, also while another is inside the module.
  void emergencyStop(std::chrono::milliseconds wait);

  // True while a tour runs or something moves because of us.
  bool stopOwed() const { return tourRunning_.load() || moving_.load(); }

 private:
  static int32_t PTZ_CALL sendThunk(PtzDrv* drv, uint32_t port, const uint8_t* frame,
                                    uint32_t length, uint32_t extra);
  // Sends a frame of `code` and notes what it leaves the camera doing. With a `wait` of zero or
  // more it is the last frame of all (PacedTransport::sendLast).
  bool send(const uint8_t* frame, std::size_t length, int32_t code,
            std::chrono::milliseconds wait = std::chrono::milliseconds(-1));
  void sendStop();

  PacedTransport& transport_;
  PtzDrv* drv_ = nullptr;
  const uint8_t address_;
  std::atomic<bool> tourRunning_{false};
  // The last standard frame (or go-to, which ends a manual motion) left something moving.
  std::atomic<bool> moving_{false};
  // The last frame came from camera function 9: the module's next stop is "set preset 0", which
  // closes that function's preset programming instead of stopping a motion.
  std::atomic<bool> stopClosesProgramming_{false};
};

}  // namespace ptzhost

#endif
