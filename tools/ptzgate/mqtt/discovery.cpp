/*
 * Builds the retained configs that make a camera appear in Home Assistant, and the empty ones that
 * take it away. discoveryMessages turns the command language's list into buttons and adds the
 * preset select, while common gives each of them the same device and availability. Nothing is
 * published or remembered here: the front end sends the result and notes which topics hold a
 * config.
 */
#include "ptzgate/mqtt/discovery.h"

#include <boost/json.hpp>

#include "core/commands.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

// "tilt up" as Home Assistant shows a name: "Tilt up".
std::string entityName(std::string text) {
  // Lower and upper case lie 32 apart in ASCII: 't' (116) becomes 'T' (84). Other first characters
  // stay as they are.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

json::object common(const MqttTopics& topics, uint64_t camera, const std::string& name,
                    const std::string& entity, const std::string& entityTitle) {
  json::object o;
  o["name"] = entityTitle;
  o["unique_id"] = topics.uniqueId(camera, entity);
  o["object_id"] = topics.uniqueId(camera, entity);
  o["command_topic"] = topics.command(camera);
  o["qos"] = 1;
  // The front end refuses retained commands, so a press must not be retained.
  o["retain"] = false;
  // Usable while the gateway is connected and the camera's line is up.
  o["availability"] = json::array{
      json::object{{"topic", topics.status()}},
      json::object{{"topic", topics.state(camera)},
                   {"value_template", "{{ 'online' if value_json.line_ok else 'offline' }}"}}};
  // With "all", one topic saying offline is enough to grey the entity out: a gateway that is gone
  // or a line that is down.
  o["availability_mode"] = "all";
  o["device"] = json::object{{"identifiers", json::array{topics.deviceId(camera)}},
                             {"name", name},
                             {"model", "Pelco-D camera"},
                             {"manufacturer", "ptzgate"}};
  return o;
}

}  // namespace

std::string presetOption(const Preset& preset) {
  return std::to_string(preset.number) + (preset.name.empty() ? "" : " " + preset.name);
}

std::vector<RetainedMessage> discoveryMessages(const MqttTopics& topics, uint64_t camera,
                                               const std::string& name,
                                               const std::vector<Preset>& presets) {
  std::vector<RetainedMessage> out;
  // The moves and lens moves are the command language's own: each its hold button.
  for (const ptztools::CommandDescription& entry : ptztools::commandList()) {
    const auto parsed = ptztools::parseCommandLine(entry.syntax);
    // An entry whose syntax does not parse by itself as exactly one command cannot be a button's
    // fixed payload.
    if (!parsed.ok() || parsed.value.size() != 1) continue;
    const ptztools::Command& command = parsed.value.front();
    if (command.type != ptztools::Command::Type::Control) continue;
    const bool stop = command.code == PTZ_STOP;
    if (!stop && !ptztools::isMotionCode(command.code)) continue;
    json::object o = common(topics, camera, name, entry.syntax,
                            stop ? std::string("Stop") : entityName(entry.help));
    // Stop is sent as its bare words, which parseMqttCommand takes as a plain command; a move such
    // as "left" becomes {"hold":"left"}.
    o["payload_press"] =
        stop ? entry.syntax : json::serialize(json::object{{"hold", entry.syntax}});
    out.push_back({topics.discoveryConfig("button", camera, entry.syntax), json::serialize(o)});
  }
  const std::string select = topics.discoveryConfig("select", camera, "preset");
  if (presets.empty()) {
    out.push_back({select, ""});
    return out;
  }
  json::object o = common(topics, camera, name, "preset", "Preset");
  json::array options;
  for (const Preset& preset : presets) options.push_back(json::string(presetOption(preset)));
  o["options"] = options;
  // The number must stay the option's first word: "3 Front gate" is split at the blanks and sends
  // "goto 3".
  o["command_template"] = "goto {{ value.split(' ')[0] }}";
  out.push_back({select, json::serialize(o)});
  return out;
}

std::vector<RetainedMessage> discoveryRemovals(const MqttTopics& topics, uint64_t camera) {
  // Built by the same function, so the topics match the published ones. Without presets the select
  // is included as well, and the empty name is lost with the payloads.
  std::vector<RetainedMessage> out = discoveryMessages(topics, camera, "", {});
  for (RetainedMessage& m : out) m.payload.clear();
  return out;
}

}  // namespace ptzgate
