/*
 * Checks and reads the MQTT settings: topic, broker URL, ids and password file. The topic and URL
 * functions return the problem as words that follow the setting's name, and an empty string when
 * there is none. sameMqttSettings compares two configurations by what was written in them, not by
 * what was derived or loaded.
 */
#include "ptzgate/mqtt/mqtt_config.h"

#include "core/os.h"
#include "ptzgate/text.h"

namespace ptzgate {

std::string mqttTopicProblem(const std::string& topic) {
  if (topic.empty()) return "must not be empty";
  if (topic.size() > 200) return "is longer than 200 characters";
  if (holdsControl(topic)) return "holds a control character";
  if (topic.find_first_of("+#") != std::string::npos) return "must not hold the wildcards + or #";
  if (topic.front() == '$') return "must not start with $ (the broker's own topics)";
  // The empty check above must come first, since front() and back() need a character. "a/b"
  // passes; "/a", "a/" and "a//b" do not.
  if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos)
    return "must not have an empty level (a leading, trailing or doubled /)";
  return "";
}

// Fields are filled in along the way, so config is complete only when the result is empty. Without
// a port in the URL, mqtts sets 8883 and mqtt keeps the port config came with.
std::string readMqttUrl(const std::string& url, MqttConfig& config) {
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    config.tls = true;
    config.port = 8883;
    rest = url.substr(8);
  } else {
    return "is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
  }
  // One closing slash is forgiven; anything more fails the next check.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@ ") != std::string::npos)
    return "holds more than a host and a port (give the login in username and password)";
  std::string port;
  bool portGiven = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return "has an unclosed [IPv6] address";
    // For "[::1]:1884" the bracket closes at 4: the host is "::1" and the port starts at 6.
    config.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return "is not [IPv6]:PORT";
      port = rest.substr(close + 2);
      portGiven = true;
    }
  } else {
    // An IPv6 address needs its brackets: "fe80::1" would split into host "fe80" and port ":1",
    // which is refused below.
    const auto colon = rest.find(':');
    config.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      portGiven = true;
    }
  }
  if (config.host.empty()) return "names no host";
  if (portGiven) {
    if (port.empty()) return "has an empty port";
    unsigned long number = 0;
    // A character that is no digit lifts the number past the range, and later digits keep it
    // there: "80x1" gives 8, 80, 65536, 655361. The length limit refuses longer strings, whose
    // value could wrap round.
    for (char c : port) number = c >= '0' && c <= '9' ? number * 10 + (c - '0') : 65536;
    if (port.size() > 5 || number == 0 || number > 65535) return "has no port from 1 to 65535";
    config.port = static_cast<uint16_t>(number);
  }
  return "";
}

bool isPlainId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool sameMqttSettings(const MqttConfig& a, const MqttConfig& b) {
  // With a password file only its path counts, as the password is then loaded from it.
  const bool samePassword =
      a.passwordFile.empty() ? a.password == b.password : a.passwordFile == b.passwordFile;
  return a.url == b.url && a.ca == b.ca && a.username == b.username && samePassword &&
         a.passwordFile == b.passwordFile && a.clientId == b.clientId && a.topic == b.topic &&
         a.discoveryPrefix == b.discoveryPrefix;
}

bool loadMqttPassword(MqttConfig& config, const std::string& base, std::string& error) {
  if (config.passwordFile.empty()) return true;
  const std::string path = ptztools::os::fromDirectory(config.passwordFile, base);
  std::string text;
  if (!ptztools::os::readSmallFile(path, 4096, text, error)) {
    error = "mqtt.password_file: " + path + ": " + error;
    return false;
  }
  // Only the first line counts, so an editor's closing newline does no harm; without a line break
  // the whole text is taken.
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty() || holdsControl(text)) {
    error =
        "mqtt.password_file: " + path +
        (text.empty() ? ": holds no password on its first line" : ": holds a control character");
    return false;
  }
  // Set only after the checks, so a failure leaves the earlier password in place.
  config.password = text;
  return true;
}

}  // namespace ptzgate
