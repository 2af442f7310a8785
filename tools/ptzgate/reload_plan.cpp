/*
 * Compares two configurations and records the differences in a ReloadPlan; neither is changed.
 * planReload() indexes both by camera id with byId(), sorts the cameras into removed, added and
 * updated, then compares users and the settings that wait for the next start. The index points
 * into the configurations themselves, so both must stay alive and unmoved while it is in use. The
 * plan holds copies, so reload() can still report it after moving the new configuration into
 * place.
 */
#include "ptzgate/reload_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace ptzgate {
namespace {

struct Placed {
  const CameraConfig* camera = nullptr;
  std::string device;
};

// An id that occurs twice keeps its last place. The pointers lead into `config`, so a temporary
// must not be passed.
std::map<uint64_t, Placed> byId(const Config& config) {
  std::map<uint64_t, Placed> cameras;
  for (const LineConfig& line : config.lines) {
    for (const CameraConfig& camera : line.cameras)
      cameras[camera.id] = Placed{&camera, line.device};
  }
  return cameras;
}

bool hasDevice(const Config& config, const std::string& device) {
  for (const LineConfig& line : config.lines) {
    if (line.device == device) return true;
  }
  return false;
}

// The same driver object can go on: same line, same address on it.
bool samePlace(const Placed& a, const Placed& b) {
  return a.device == b.device && a.camera->address == b.camera->address;
}

bool sameNames(const CameraConfig& a, const CameraConfig& b) {
  return a.name == b.name && a.presets == b.presets && a.reservedPresets == b.reservedPresets;
}

bool samePictures(const CameraConfig& a, const CameraConfig& b) {
  return a.snapshot == b.snapshot && a.video == b.video;
}

bool sameOnvifUsers(const OnvifConfig& a, const OnvifConfig& b) {
  const auto user = [](const OnvifUserConfig& u) { return std::tie(u.name, u.password, u.role); };
  // Order counts: the same users listed in another order are a change. Lists of different length
  // compare as unequal, since both ends are given.
  return std::equal(a.users.begin(), a.users.end(), b.users.begin(), b.users.end(),
                    [&](const auto& x, const auto& y) { return user(x) == user(y); });
}

// What the ONVIF devices were made of at the start, their users aside: the gateway's "onvif"
// and, per camera, its device, its name (discovery's scope) and the video it hands out.
bool sameOnvif(const Config& a, const Config& b) {
  const auto settings = [](const OnvifConfig& o) {
    return std::tie(o.address, o.discovery, o.discoveryPort, o.passwordText, o.strictStop,
                    o.defaultTimeoutMs);
  };
  if (settings(a.onvif) != settings(b.onvif)) return false;
  const auto device = [](const CameraConfig* c) {
    using Device = std::tuple<bool, uint16_t, std::optional<bool>, uint8_t, std::string,
                              std::string, std::string>;
    // An absent camera and one without ONVIF give the same empty value, so adding or removing a
    // camera without ONVIF is no difference here. The leading true below keeps a camera with ONVIF
    // apart from that value, whatever its other fields hold.
    if (c == nullptr || !c->onvif) return Device{};
    return Device{true, c->onvif->port, c->onvif->strictStop, c->onvif->homePreset, c->stream,
                  c->snapshot, c->name};
  };
  const std::map<uint64_t, Placed> before = byId(a);
  const std::map<uint64_t, Placed> after = byId(b);
  const auto find = [](const std::map<uint64_t, Placed>& m, uint64_t id) -> const CameraConfig* {
    const auto at = m.find(id);
    return at == m.end() ? nullptr : at->second.camera;
  };
  // This loop finds devices that changed or went; the next one finds those that are new.
  for (const auto& [id, placed] : before)
    if (device(placed.camera) != device(find(after, id))) return false;
  for (const auto& [id, placed] : after)
    if (device(placed.camera) != device(find(before, id))) return false;
  return true;
}

std::string counted(std::size_t n, const char* one, const char* many, const char* what) {
  return std::to_string(n) + " " + (n == 1 ? one : many) + " " + what;
}

}  // namespace

ReloadPlan planReload(const Config& running, const Config& next) {
  ReloadPlan plan;
  for (const LineConfig& line : running.lines) {
    if (!hasDevice(next, line.device)) plan.linesRemoved.push_back(line.device);
  }
  for (const LineConfig& line : next.lines) {
    if (!hasDevice(running, line.device)) plan.linesAdded.push_back(line.device);
  }

  const std::map<uint64_t, Placed> before = byId(running);
  const std::map<uint64_t, Placed> after = byId(next);
  for (const LineConfig& line : running.lines) {
    for (const CameraConfig& camera : line.cameras) {
      const auto kept = after.find(camera.id);
      // A camera moved from address 1 to 2 under the same id fails samePlace() here and again in
      // the loop over next.lines, so its id lands in both camerasRemoved and camerasAdded.
      // before.at() cannot throw, since `before` was built from these same lines.
      if (kept == after.end() || !samePlace(before.at(camera.id), kept->second))
        plan.camerasRemoved.push_back(camera.id);
    }
  }
  for (const LineConfig& line : next.lines) {
    for (const CameraConfig& camera : line.cameras) {
      const auto was = before.find(camera.id);
      // A new camera is compared with a default one, so it is a picture change only if its URLs
      // differ from the defaults.
      if (was == before.end() ? !samePictures(CameraConfig{}, camera)
                              : !samePictures(*was->second.camera, camera))
        plan.picturesChanged = true;
      if (was == before.end() || !samePlace(was->second, after.at(camera.id))) {
        // Names are compared only for a camera that stays in place; a moved one is already in
        // camerasAdded.
        plan.camerasAdded.push_back(camera.id);
      } else if (!sameNames(*was->second.camera, camera)) {
        plan.camerasUpdated.push_back(camera.id);
      }
    }
  }

  // The loop over next.lines does not meet a camera that is gone, so its pictures are looked at
  // here.
  for (const auto& [id, was] : before) {
    if (!after.count(id) && !samePictures(CameraConfig{}, *was.camera)) plan.picturesChanged = true;
  }

  // Going from users a and b to a and c keeps the count at 2, but b lands in usersEnded; with
  // nobody ended, an added user shows as a larger count. So the two tests behind usersChanged
  // cover both cases without a loop over the new users, as long as names are unique.
  std::map<std::string, const UserConfig*> users;
  for (const UserConfig& user : next.users) users[user.name] = &user;
  for (const UserConfig& user : running.users) {
    const auto kept = users.find(user.name);
    if (kept == users.end() || kept->second->tokenHash != user.tokenHash)
      plan.usersEnded.push_back(user.name);
  }
  // A role changed is a change too: it takes effect at the user's next request.
  plan.usersChanged = !plan.usersEnded.empty() || running.users.size() != next.users.size();
  for (const UserConfig& user : running.users) {
    const auto kept = users.find(user.name);
    if (kept != users.end() && kept->second->role != user.role) plan.usersChanged = true;
  }

  // A hold's deadman and a move's end are counted as they were armed, by the times of the start.
  if (running.holdMs != next.holdMs) plan.atNextStart.push_back("hold_ms");
  if (running.maxMoveMs != next.maxMoveMs) plan.atNextStart.push_back("max_move_ms");
  if (running.gotoSettleMs != next.gotoSettleMs) plan.atNextStart.push_back("goto_settle_ms");
  if (running.host != next.host || running.port != next.port) plan.atNextStart.push_back("listen");
  const bool tlsBefore = running.tls.has_value();
  // The has_value() results are compared first: past that test both sides are set or neither is,
  // so next.tls is dereferenced only when it holds something. The mqtt test relies on the same
  // order.
  if (tlsBefore != next.tls.has_value() ||
      (tlsBefore && (running.tls->cert != next.tls->cert || running.tls->key != next.tls->key)))
    plan.atNextStart.push_back("tls");
  // The broker's connection, its login and its last will are those of the start.
  const bool mqttBefore = running.mqtt.has_value();
  if (mqttBefore != next.mqtt.has_value() ||
      (mqttBefore && !sameMqttSettings(*running.mqtt, *next.mqtt)))
    plan.atNextStart.push_back("mqtt");
  // Each ONVIF device is a listener, an identity that discovery announced and a set of users
  // its clients hold nonces of: they are made once, at the start.
  if (!sameOnvif(running, next)) plan.atNextStart.push_back("onvif");
  plan.onvifUsersChanged = !sameOnvifUsers(running.onvif, next.onvif);
  return plan;
}

// usersEnded needs no test of its own: an entry in it makes planReload() set usersChanged.
bool ReloadPlan::changesNothing() const {
  return linesAdded.empty() && linesRemoved.empty() && camerasAdded.empty() &&
         camerasRemoved.empty() && camerasUpdated.empty() && !usersChanged && !picturesChanged &&
         !onvifUsersChanged && atNextStart.empty();
}

// A moved camera is counted twice: one that moves alone gives "1 camera added, 1 camera removed".
std::string ReloadPlan::summary() const {
  std::vector<std::string> parts;
  if (!linesAdded.empty()) parts.push_back(counted(linesAdded.size(), "line", "lines", "added"));
  if (!linesRemoved.empty())
    parts.push_back(counted(linesRemoved.size(), "line", "lines", "removed"));
  if (!camerasAdded.empty())
    parts.push_back(counted(camerasAdded.size(), "camera", "cameras", "added"));
  if (!camerasRemoved.empty())
    parts.push_back(counted(camerasRemoved.size(), "camera", "cameras", "removed"));
  // "renamed" also stands for a change to the presets or reserved presets alone, as sameNames()
  // compares those too.
  if (!camerasUpdated.empty())
    parts.push_back(counted(camerasUpdated.size(), "camera", "cameras", "renamed"));
  if (picturesChanged) parts.push_back("pictures changed");
  if (usersChanged) parts.push_back("users changed");
  if (onvifUsersChanged) parts.push_back("onvif users changed");
  for (const std::string& field : atNextStart) parts.push_back(field + " at the next start");
  if (parts.empty()) return "nothing changed";
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

}  // namespace ptzgate
