// The gateway's "mqtt" member: which broker to join, as whom, and under which topics, and the
// rules its URL, ids and topics follow. The configuration's reader (config.cpp) reads it.
#ifndef TOOLS_PTZGATE_MQTT_MQTT_CONFIG_H
#define TOOLS_PTZGATE_MQTT_MQTT_CONFIG_H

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

// Takes the broker's host, port and TLS from `url`, mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
// (HOST a name, an IPv4 address or [IPv6]): "", or what is wrong with it ("names no host").
std::string readMqttUrl(const std::string& url, MqttConfig& config);

// What is wrong with `topic` as the gateway's topic or a discovery prefix, or "": the gateway
// publishes below it, so it holds no wildcard (which would make its own subscriptions match
// other gateways' traffic), is not the broker's own "$SYS" tree and has no empty level.
std::string mqttTopicProblem(const std::string& topic);

// The login's and the topics' settings alike, the password as the file gave it (which is read
// at the start alone).
bool sameMqttSettings(const MqttConfig& a, const MqttConfig& b);

// Fills `password` from "password_file" (a path relative to `base`): the file's first line. False,
// with `error`, when it cannot be read or holds no password.
bool loadMqttPassword(MqttConfig& config, const std::string& base, std::string& error);

// A client id, or an id built from one, as Home Assistant and every broker take it: 1 to 64 of
// [a-zA-Z0-9_-].
bool isPlainId(const std::string& id);

}  // namespace ptzgate

#endif
