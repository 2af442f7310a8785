// SIGHUP's reread of the configuration, applied to the running gateway: the file checked as at
// the start (a fault is logged with FILE:LINE:COLUMN and changes nothing), then only what it
// changes (reload_plan.h) done by the camera service, the users' checks and the connections.
#ifndef TOOLS_PTZGATE_RELOAD_H
#define TOOLS_PTZGATE_RELOAD_H

#include <functional>
#include <string>

#include "ptzgate/auth.h"
#include "ptzgate/camera_service.h"
#include "ptzgate/config.h"
#include "ptzgate/server.h"
#include "ptzgate/service_life.h"

namespace ptzgate {

struct Running {
  std::string file;     // the configuration's path, as given
  std::string baseDir;  // the devices' relative paths are taken from here
  Config config;        // in force; a reload replaces what it changes
  CameraService& cameras;
  Auth& auth;
  Server& server;
  ServiceLife& life;
  // The ONVIF devices' users, when this build has them.
  std::function<void(const std::vector<OnvifUserConfig>&)> setOnvifUsers;
};

void reload(Running& running);

}  // namespace ptzgate

#endif
