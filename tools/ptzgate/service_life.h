// What the gateway tells its service manager and its log over its life, one line per event:
// the start (version, address, lines), each line lost and back, each reload done or refused,
// and the stop; with systemd's READY=1, STATUS=, RELOADING=1 and STOPPING=1 beside them, and
// the watchdog's pings from the loop.
#ifndef TOOLS_PTZGATE_SERVICE_LIFE_H
#define TOOLS_PTZGATE_SERVICE_LIFE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ptzgate/camera_service.h"
#include "ptzgate/reload_plan.h"
#include "ptzgate/systemd.h"

namespace ptzgate {

class ServiceLife : public Subscriber {
 public:
  ServiceLife(asio::io_context& io, CameraService& cameras);
  ~ServiceLife() override;
  ServiceLife(const ServiceLife&) = delete;
  ServiceLife& operator=(const ServiceLife&) = delete;

  // Listening at `url`, the lines open: the start's line, READY=1, the watchdog.
  void started(const std::string& url);
  // A SIGHUP's reread begins (RELOADING=1), and how it ended: the plan applied, or the file
  // refused (`why`: FILE:LINE:COLUMN and the fault) with the configuration in force kept.
  void reloading();
  void reloaded(const ReloadPlan& plan);
  void reloadRefused(const std::string& why);
  // The orderly end began at `signal`; it is over.
  void stopping(int signal);
  void stopped();

  // "3 cameras, 1 of 2 lines up": systemctl status's line.
  std::string status() const;

  // A reload's lines may come and go: their states are followed by device.
  void lineChanged(std::size_t line) override;
  void cameraChanged(uint64_t) override {}
  void frameWritten(const FrameRecord&) override {}

 private:
  // Logs each line whose state differs from what was last said of it.
  void sayLineChanges();

  asio::io_context& io_;
  CameraService& cameras_;
  SystemdNotifier notifier_;
  struct Said {
    std::string device;
    bool up = false;
  };
  std::vector<Said> said_;
  bool sayPending_ = false;
};

}  // namespace ptzgate

#endif
