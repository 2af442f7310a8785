// Home Assistant's MQTT discovery: each camera as a device with a button per move and lens
// move, a Stop button and a select of its presets. A press publishes a hold, so that the camera
// moves for the hold time and stops by itself: Home Assistant has no "release" to send, and a
// latched move would leave the camera moving after a dropped connection. Ids come from the
// gateway's client id and the camera id, so that two gateways on one broker never collide.
#ifndef TOOLS_PTZGATE_MQTT_DISCOVERY_H
#define TOOLS_PTZGATE_MQTT_DISCOVERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "ptzgate/camera_service.h"
#include "ptzgate/mqtt/topics.h"

namespace ptzgate {

struct RetainedMessage {
  std::string topic;
  std::string payload;  // empty: takes the retained message (and the entity) away
};

// The config messages of one camera's entities. A camera without presets gets an empty config
// for its select, which removes one published before.
std::vector<RetainedMessage> discoveryMessages(const MqttTopics& topics, uint64_t camera,
                                               const std::string& name,
                                               const std::vector<Preset>& presets);

// Empty configs for every entity of the camera: what takes them away when it is gone.
std::vector<RetainedMessage> discoveryRemovals(const MqttTopics& topics, uint64_t camera);

// The select's options: "3" for a preset without a name, "3 Gate" for a named one; the
// template sends the go-to of the option's first word.
std::string presetOption(const Preset& preset);

}  // namespace ptzgate

#endif
