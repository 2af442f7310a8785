// What a message on a camera's command topic asks for. The words are the REST API's (the core's
// command language, through the gateway's one parser of a camera command): "left", "stop",
// "goto 3", "speed 40 40", as plain text or as {"command": "..."}; besides them a hold,
// {"hold": "left"}, which moves until the deadman's time passes without a repeat, and
// {"release": true}, which ends this gateway's MQTT hold with a stop.
#ifndef TOOLS_PTZGATE_MQTT_COMMAND_MESSAGE_H
#define TOOLS_PTZGATE_MQTT_COMMAND_MESSAGE_H

#include <string>

#include "core/commands.h"

namespace ptzgate {

struct MqttCommand {
  enum class Kind { Command, Hold, Release };
  Kind kind = Kind::Command;
  ptztools::Command command;  // Command and Hold
  bool isStop() const { return kind == Kind::Command && command.code == PTZ_STOP; }
};

// Longer payloads are refused unread: no command comes near it.
constexpr std::size_t kLongestCommandMessage = 4096;

ptztools::Parsed<MqttCommand> parseMqttCommand(const std::string& payload);

// The payload as the error message quotes it: at most 200 bytes, with anything but printable
// ASCII shown as \xNN, so that it is valid JSON text whatever was sent.
std::string shownPayload(const std::string& payload);

}  // namespace ptzgate

#endif
