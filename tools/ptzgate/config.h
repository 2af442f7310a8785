// The gateway's configuration file (JSON): where it listens, who may use it, and which cameras
// sit on which line.
#ifndef TOOLS_PTZGATE_CONFIG_H
#define TOOLS_PTZGATE_CONFIG_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ptzgate/mqtt/mqtt_config.h"

namespace ptzgate {

using TokenHash = std::array<uint8_t, 32>;  // SHA-256

// What a user may do: a viewer watches and may stop; an operator also moves, goes to presets
// and runs tours; an admin also sets, names and clears presets and takes cameras over.
enum class Role { Viewer, Operator, Admin };

struct UserConfig {
  std::string name;
  TokenHash tokenHash{};
  Role role = Role::Operator;
};

// ONVIF: the gateway's "onvif" object and each camera's own ("onvif": {"port": ...}).
struct OnvifUserConfig {
  std::string name;
  std::string password;  // in the clear: both digests are made with it
  // Admin by default: an NVR manages the presets it shows.
  Role role = Role::Admin;
};

struct OnvifConfig {
  std::string address = "127.0.0.1";
  bool discovery = false;
  uint16_t discoveryPort = 3702;
  std::vector<OnvifUserConfig> users;
  bool passwordText = false;  // accept WS-Security's PasswordText (the password in the clear)
  bool strictStop = false;
  // The end of a ContinuousMove that names no Timeout, and the DefaultPTZTimeout advertised.
  uint32_t defaultTimeoutMs = 10000;
};

struct CameraOnvifConfig {
  uint16_t port = 0;
  std::optional<bool> strictStop;  // the gateway's when not given
  // The preset that stands for the home position (hidden from GetPresets).
  uint8_t homePreset = 1;
};

struct CameraConfig {
  uint64_t id = 0;       // the module's device id: the key of its stored speed
  uint32_t address = 0;  // the camera's address on its line
  std::string name;
  // The camera's video, from its encoder: what ONVIF clients are handed to play and to show;
  // the page shows the snapshot too, fetched by the gateway when it is http:// (picture_urls.h).
  std::string stream;                      // rtsp://...
  std::string snapshot;                    // http://... (a JPEG)
  std::optional<CameraOnvifConfig> onvif;  // an ONVIF device of its own when given
  // Names the presets start with ("presets": {"1": "gate"}), and the numbers the camera keeps
  // for its own functions ("reserved_presets": [95]), which are never set or named.
  std::map<uint8_t, std::string> presets;
  std::set<uint8_t> reservedPresets;
  // A page that plays the camera's video, shown in a frame beside the pad (picture_urls.h).
  std::string video;
};

struct LineConfig {
  std::string device;
  std::vector<CameraConfig> cameras;
};

struct TlsConfig {
  std::string cert;
  std::string key;
};

struct Config {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  int holdMs = 500;
  // A move that names no end of its own ends after this.
  int maxMoveMs = 10000;
  // How long a go-to counts as moving: the head travels, though no frame says so.
  int gotoSettleMs = 2000;
  std::vector<UserConfig> users;
  std::vector<LineConfig> lines;
  std::optional<TlsConfig> tls;
  std::optional<MqttConfig> mqtt;
  OnvifConfig onvif;
};

struct ConfigResult {
  std::optional<Config> config;
  // When there is no config, one line: "FILE:LINE:COLUMN: FIELD: what is wrong", the position
  // that of the field (or of the object that lacks it), or of the fault in the JSON itself;
  // "FILE: why" when the file cannot be read.
  std::string error;
};

// Reads and checks the text of a configuration; `file` names it in messages. Every rule is
// checked here, the listening address's among them, so that a start, a reload and
// --check-config accept and refuse the same files.
ConfigResult parseConfig(const std::string& text, const std::string& file);

// Reads the file (a regular file of at most 1 MiB, opened without blocking on a FIFO) and checks
// it. With `base`, the devices' relative paths are taken from that folder (the caller's: a
// state directory is entered later), as a start and a reload must take them alike.
ConfigResult readConfig(const std::string& path, const std::string& base = "");

}  // namespace ptzgate

#endif
