// Where the gateway's messages live on the broker: its own tree below the configured topic,
// and Home Assistant's discovery tree below the discovery prefix. Every topic is built here and
// nowhere else, so that what the gateway publishes and what it subscribes to cannot drift
// apart.
//
//   <topic>/status                   "online" / "offline", retained (the last will's too)
//   <topic>/camera/<id>/state        the camera's state, retained JSON
//   <topic>/camera/<id>/command      what the gateway takes (QoS 1)
//   <topic>/camera/<id>/error        why a command was refused
//   <prefix>/<component>/<client_id>/camera<id>_<entity>/config   Home Assistant's entities
//   <prefix>/status                  Home Assistant's own "online" after it (re)starts
#ifndef TOOLS_PTZGATE_MQTT_TOPICS_H
#define TOOLS_PTZGATE_MQTT_TOPICS_H

#include <cstdint>
#include <optional>
#include <string>

#include "ptzgate/mqtt/mqtt_config.h"

namespace ptzgate {

class MqttTopics {
 public:
  explicit MqttTopics(const MqttConfig& config);

  std::string status() const { return base_ + "/status"; }
  std::string state(uint64_t camera) const { return cameraTopic(camera) + "/state"; }
  std::string command(uint64_t camera) const { return cameraTopic(camera) + "/command"; }
  std::string error(uint64_t camera) const { return cameraTopic(camera) + "/error"; }

  // Subscription patterns: every camera's commands, every camera's retained state.
  std::string commands() const { return base_ + "/camera/+/command"; }
  std::string states() const { return base_ + "/camera/+/state"; }
  // The camera a command or state topic is about; nothing for any other topic.
  std::optional<uint64_t> commandCamera(const std::string& topic) const;
  std::optional<uint64_t> stateCamera(const std::string& topic) const;

  bool discovery() const { return prefix_.has_value(); }
  std::string discoveryStatus() const { return *prefix_ + "/status"; }
  // Every entity config of this gateway, of any component.
  std::string discoveryConfigs() const { return *prefix_ + "/+/" + clientId_ + "/+/config"; }
  // "camera3_left": unique within this gateway; `entity` is [a-z0-9_-].
  static std::string objectId(uint64_t camera, const std::string& entity);
  // "ptzgate-site1_camera3_left": unique on the broker, as long as client ids are.
  std::string uniqueId(uint64_t camera, const std::string& entity) const;
  std::string deviceId(uint64_t camera) const;
  std::string discoveryConfig(const std::string& component, uint64_t camera,
                              const std::string& entity) const;
  // True for a config topic of this gateway's own (what discoveryConfigs() matches).
  bool isOwnDiscoveryConfig(const std::string& topic) const;

 private:
  std::string cameraTopic(uint64_t camera) const {
    return base_ + "/camera/" + std::to_string(camera);
  }
  std::optional<uint64_t> cameraOf(const std::string& topic, const std::string& leaf) const;

  std::string base_;
  std::string clientId_;
  std::optional<std::string> prefix_;
};

}  // namespace ptzgate

#endif
