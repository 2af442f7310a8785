// One camera driven through the module: the driver object from creation to release, and the
// host's commands turned into Control calls on it.
#ifndef TOOLS_PTZHOST_SESSION_H
#define TOOLS_PTZHOST_SESSION_H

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
  // One session per process: SendFn carries no context of ours, so the transport is found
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

  // Leaves the camera still and lets the driver go: stops a running tour, sends a stop frame and
  // releases the driver. After function-9 the module's stop is "set preset 0" (it closes preset
  // programming) rather than a motion stop, so a second stop follows whenever the last frame on
  // the line was not the plain stop. Safe to call more than once.
  void shutdown();

 private:
  static int32_t PTZ_CALL sendThunk(PtzDrv* drv, uint32_t port, const uint8_t* frame,
                                    uint32_t length, uint32_t extra);
  PacedTransport& transport_;
  PtzDrv* drv_ = nullptr;
};

}  // namespace ptzhost

#endif
