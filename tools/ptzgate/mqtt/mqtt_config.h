// The gateway's "mqtt" member: which broker to join, as whom, and under which topics. Read on
// every platform, so that a build without MQTT (Windows) can say why it refuses one.
#ifndef TOOLS_PTZGATE_MQTT_MQTT_CONFIG_H
#define TOOLS_PTZGATE_MQTT_MQTT_CONFIG_H

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace ptzgate {

struct MqttConfig {
  std::string url;  // as written, for messages
  std::string host;
  uint16_t port = 1883;
  bool tls = false;  // mqtts://
  std::string ca;    // PEM file of the broker's CA; empty: the system's CAs
  std::string username;
  // The login's password, from "password" or read from "password_file" at start (which keeps
  // it out of a configuration that others may read). Never logged.
  std::string password;
  std::string passwordFile;
  std::string clientId;  // also the prefix of every Home Assistant id
  std::string topic;     // the gateway's own topics live below it
  std::optional<std::string> discoveryPrefix;
};

// Reads the "mqtt" object; nothing, with `error` as "mqtt.FIELD: what is wrong", when it is not
// a usable one.
std::optional<MqttConfig> readMqttConfig(const boost::json::value& value, std::string& error);

// Fills `password` from "password_file" (a path relative to `base`): the file's first line. False,
// with `error`, when it cannot be read or holds no password.
bool loadMqttPassword(MqttConfig& config, const std::string& base, std::string& error);

// A client id, or an id built from one, as Home Assistant and every broker take it: 1 to 64 of
// [a-zA-Z0-9_-].
bool isPlainId(const std::string& id);

}  // namespace ptzgate

#endif
