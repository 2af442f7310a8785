#include "ptzgate/reload.h"

#include "ptzgate/reload_plan.h"

namespace ptzgate {

void reload(Running& running) {
  running.life.reloading();
  ConfigResult read = readConfig(running.file, running.baseDir);
  if (!read.config) {
    running.life.reloadRefused(read.error);
    return;
  }
  Config next = std::move(*read.config);
  // The address a gateway listens on is the one it started with, which without users may only
  // be a loopback one; one started with users could be reachable from anywhere.
  if (next.users.empty() && !running.config.users.empty()) {
    running.life.reloadRefused(running.file +
                               ": users: the gateway started with users keeps at least one "
                               "until its next start, since it may listen beyond this host");
    return;
  }
  // The same for the ONVIF devices, which may listen beyond this host only with users.
  if (next.onvif.users.empty() && !running.config.onvif.users.empty()) {
    running.life.reloadRefused(running.file +
                               ": onvif.users: the gateway started with ONVIF users keeps at "
                               "least one until its next start, since its devices may listen "
                               "beyond this host");
    return;
  }
  const ReloadPlan plan = planReload(running.config, next);
  running.cameras.reconfigure(next, plan);
  if (plan.picturesChanged) running.server.showPictures(next);
  if (plan.usersChanged) {
    running.auth.setUsers(next.users, plan.usersEnded);
    running.server.endUsers(plan.usersEnded);
  }
  // What takes effect only at the next start stays as it was started.
  next.host = running.config.host;
  next.port = running.config.port;
  next.tls = running.config.tls;
  next.mqtt = running.config.mqtt;
  next.holdMs = running.config.holdMs;
  next.maxMoveMs = running.config.maxMoveMs;
  next.gotoSettleMs = running.config.gotoSettleMs;
  if (plan.onvifUsersChanged && running.setOnvifUsers) running.setOnvifUsers(next.onvif.users);
  const std::vector<OnvifUserConfig> onvifUsers = next.onvif.users;
  next.onvif = running.config.onvif;
  next.onvif.users = onvifUsers;
  running.config = std::move(next);
  running.life.reloaded(plan);
}

}  // namespace ptzgate
