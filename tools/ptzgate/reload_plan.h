// What rereading the configuration changes, worked out from the configuration in force and the
// new one before anything is touched, so that a reload does the least it can: a camera or a
// line the new file keeps as it was goes on with what it is doing (a hold in progress
// included), one it no longer names gets its stop and goes, one it adds starts.
//
// A line is known by its device, a camera by its id (the module's device id, the key of its
// stored speed). A camera that keeps its id but moves to another line or address is a new
// camera there: the old one gets its stop first. One that keeps its line and address but
// changes its name or presets' names is updated where it stands.
#ifndef TOOLS_PTZGATE_RELOAD_PLAN_H
#define TOOLS_PTZGATE_RELOAD_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "ptzgate/config.h"

namespace ptzgate {

struct ReloadPlan {
  std::vector<std::string> linesAdded;    // devices, in the new file's order
  std::vector<std::string> linesRemoved;  // devices, in the old file's order
  std::vector<uint64_t> camerasAdded;     // ids, in the new file's order (moved ones too)
  std::vector<uint64_t> camerasRemoved;   // ids, in the old file's order (moved ones too)
  std::vector<uint64_t> camerasUpdated;   // kept in place, with new names (its own, presets')
  // Users whose sessions end: removed, or given a new token (a token is changed because the old
  // one must no longer open the gateway). A new role takes effect at the next request.
  std::vector<std::string> usersEnded;
  bool usersChanged = false;
  // A camera's snapshot or video URL given, changed or taken away.
  bool picturesChanged = false;
  // ONVIF's users (names, passwords, roles): the devices take them at once.
  bool onvifUsersChanged = false;
  // What a running gateway does not change: "hold_ms", "max_move_ms", "goto_settle_ms",
  // "listen", "tls", "mqtt", "onvif". It takes effect at the next start.
  std::vector<std::string> atNextStart;

  bool changesNothing() const;
  // "1 line added, 2 cameras removed, users changed", or "nothing changed".
  std::string summary() const;
};

ReloadPlan planReload(const Config& running, const Config& next);

}  // namespace ptzgate

#endif
