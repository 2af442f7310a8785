#include "ptzgate/mqtt/mqtt_config.h"

#include <boost/json.hpp>
#include <initializer_list>

#include "core/os.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

bool hasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// A topic the gateway publishes below: levels without wildcards (which would make its own
// subscriptions match other gateways' traffic), not a broker's own "$SYS" tree, no empty level.
std::string topicProblem(const std::string& topic) {
  if (topic.empty()) return "must not be empty";
  if (topic.size() > 200) return "is longer than 200 characters";
  if (hasControl(topic)) return "holds a control character";
  if (topic.find_first_of("+#") != std::string::npos) return "must not hold the wildcards + or #";
  if (topic.front() == '$') return "must not start with $ (the broker's own topics)";
  if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos)
    return "must not have an empty level (a leading, trailing or doubled /)";
  return "";
}

struct Reader {
  const json::object& object;
  std::string& error;

  const json::value* find(const char* name) const { return object.if_contains(name); }

  bool string(const char* name, std::string& into, bool required) {
    const json::value* v = find(name);
    if (v == nullptr) {
      if (required) error = std::string("mqtt.") + name + ": is missing";
      return !required;
    }
    if (!v->is_string() || v->get_string().empty()) {
      error = std::string("mqtt.") + name + ": must be a string that is not empty";
      return false;
    }
    into = std::string(v->get_string());
    if (hasControl(into)) {
      error = std::string("mqtt.") + name + ": holds a control character";
      return false;
    }
    return true;
  }

  bool onlyMembers(std::initializer_list<const char*> allowed) {
    for (const auto& member : object) {
      bool known = false;
      for (const char* name : allowed) known = known || member.key() == name;
      if (!known) {
        error = "mqtt." + std::string(member.key()) + ": unknown field";
        return false;
      }
    }
    return true;
  }
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], HOST a name, an IPv4 address or [IPv6].
bool readUrl(const std::string& url, MqttConfig& config, std::string& error) {
  const auto fail = [&](const std::string& what) {
    error = "mqtt.url: '" + url + "' " + what;
    return false;
  };
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    config.tls = true;
    config.port = 8883;
    rest = url.substr(8);
  } else {
    return fail("is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@ ") != std::string::npos)
    return fail("holds more than a host and a port (give the login in username and password)");
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return fail("has an unclosed [IPv6] address");
    config.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return fail("is not [IPv6]:PORT");
      port = rest.substr(close + 2);
      if (port.empty()) return fail("has an empty port");
    }
  } else {
    const auto colon = rest.find(':');
    config.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return fail("has an empty port");
    }
  }
  if (config.host.empty()) return fail("names no host");
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535)
      return fail("has no port from 1 to 65535");
    config.port = static_cast<uint16_t>(std::stoul(port));
  }
  return true;
}

}  // namespace

bool isPlainId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool loadMqttPassword(MqttConfig& config, const std::string& base, std::string& error) {
  if (config.passwordFile.empty()) return true;
  const std::string path = ptztools::os::fromDirectory(config.passwordFile, base);
  std::string text;
  if (!ptztools::os::readSmallFile(path, 4096, text, error)) {
    error = "mqtt.password_file: " + path + ": " + error;
    return false;
  }
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty() || hasControl(text)) {
    error =
        "mqtt.password_file: " + path +
        (text.empty() ? ": holds no password on its first line" : ": holds a control character");
    return false;
  }
  config.password = text;
  return true;
}

std::optional<MqttConfig> readMqttConfig(const json::value& value, std::string& error) {
  if (!value.is_object()) {
    error = "mqtt: must be an object";
    return std::nullopt;
  }
  Reader read{value.get_object(), error};
  MqttConfig config;
  if (!read.onlyMembers({"url", "username", "password", "password_file", "client_id", "topic",
                         "discovery_prefix", "ca"}) ||
      !read.string("url", config.url, true) || !readUrl(config.url, config, error) ||
      !read.string("username", config.username, false) ||
      !read.string("password", config.password, false) ||
      !read.string("password_file", config.passwordFile, false) ||
      !read.string("client_id", config.clientId, true) ||
      !read.string("topic", config.topic, true) || !read.string("ca", config.ca, false))
    return std::nullopt;
  std::string prefix;
  if (!read.string("discovery_prefix", prefix, false)) return std::nullopt;
  if (read.find("discovery_prefix") != nullptr) config.discoveryPrefix = prefix;

  if (!isPlainId(config.clientId)) {
    error = "mqtt.client_id: must be 1 to 64 of the letters a-z and A-Z, the digits, _ and -";
    return std::nullopt;
  }
  for (const auto& [name, topic] :
       {std::pair<const char*, const std::string*>{"topic", &config.topic},
        {"discovery_prefix", &prefix}}) {
    if (topic->empty() && name != std::string("topic")) continue;
    if (const std::string problem = topicProblem(*topic); !problem.empty()) {
      error = std::string("mqtt.") + name + ": " + problem;
      return std::nullopt;
    }
  }
  if (!config.password.empty() && !config.passwordFile.empty()) {
    error = "mqtt.password_file: give the password or the file it is in, not both";
    return std::nullopt;
  }
  // MQTT has no password without a user name.
  if ((!config.password.empty() || !config.passwordFile.empty()) && config.username.empty()) {
    error = "mqtt.username: is needed with a password";
    return std::nullopt;
  }
  if (!config.ca.empty() && !config.tls) {
    error = "mqtt.ca: is for mqtts:// only";
    return std::nullopt;
  }
  return config;
}

}  // namespace ptzgate
