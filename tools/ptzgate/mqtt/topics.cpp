/*
 * Builds and takes apart the MQTT topic strings and ids that tie a camera to its messages. The
 * builders join the configured base, client id and discovery prefix with a camera number. The
 * readers go the other way and must accept what the builders produce, so a change to one side
 * needs the same change to the other. An object keeps its own copies of the three settings and
 * changes nothing after construction.
 */
#include "ptzgate/mqtt/topics.h"

#include "core/commands.h"

namespace ptzgate {

MqttTopics::MqttTopics(const MqttConfig& config)
    : base_(config.topic), clientId_(config.clientId), prefix_(config.discoveryPrefix) {}

// With base "ptz", "ptz/camera/3/command" has 20 characters: 11 of head, 8 of leaf, and the one
// left over is the id. The size test demands at least one such character, which also keeps head
// and leaf from overlapping.
std::optional<uint64_t> MqttTopics::cameraOf(const std::string& topic,
                                             const std::string& leaf) const {
  const std::string head = base_ + "/camera/";
  if (topic.size() <= head.size() + leaf.size() || topic.compare(0, head.size(), head) != 0 ||
      topic.compare(topic.size() - leaf.size(), leaf.size(), leaf) != 0)
    return std::nullopt;
  const std::string id = topic.substr(head.size(), topic.size() - head.size() - leaf.size());
  // Ids as the configuration takes them (53 bits): the same decimal text, nothing else.
  const auto parsed = ptztools::parseNumber(id, 0, (uint64_t(1) << 53) - 1, "camera");
  // Printing the number back gives each camera a single spelling: "03" is refused because 3 prints
  // as "3".
  if (!parsed.ok() || std::to_string(parsed.value) != id) return std::nullopt;
  return parsed.value;
}

std::optional<uint64_t> MqttTopics::commandCamera(const std::string& topic) const {
  return cameraOf(topic, "/command");
}

std::optional<uint64_t> MqttTopics::stateCamera(const std::string& topic) const {
  return cameraOf(topic, "/state");
}

std::string MqttTopics::objectId(uint64_t camera, const std::string& entity) {
  return "camera" + std::to_string(camera) + "_" + entity;
}

std::string MqttTopics::uniqueId(uint64_t camera, const std::string& entity) const {
  return clientId_ + "_" + objectId(camera, entity);
}

std::string MqttTopics::deviceId(uint64_t camera) const {
  return clientId_ + "_camera" + std::to_string(camera);
}

std::string MqttTopics::discoveryConfig(const std::string& component, uint64_t camera,
                                        const std::string& entity) const {
  // Dereferences the prefix unchecked, so callers must first see discovery() return true.
  return *prefix_ + "/" + component + "/" + clientId_ + "/" + objectId(camera, entity) + "/config";
}

bool MqttTopics::isOwnDiscoveryConfig(const std::string& topic) const {
  if (!prefix_) return false;
  const std::string head = *prefix_ + "/";
  const std::string node = "/" + clientId_ + "/";
  const std::string tail = "/config";
  if (topic.compare(0, head.size(), head) != 0 || topic.size() < head.size() + tail.size() ||
      topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  // <component>/<client_id>/<object_id> between them, each one level.
  const std::string middle = topic.substr(head.size(), topic.size() - head.size() - tail.size());
  const auto first = middle.find('/');
  if (first == std::string::npos || first == 0) return false;
  // For "switch/site1/camera3_left" this is "/site1/camera3_left": the slash is kept so that the
  // client id is compared as a whole level.
  const std::string rest = middle.substr(first);
  return rest.compare(0, node.size(), node) == 0 && rest.size() > node.size() &&
         rest.find('/', node.size()) == std::string::npos;
}

}  // namespace ptzgate
