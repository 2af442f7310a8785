// What the configuration says of ONVIF: the gateway's "onvif" object (where the devices listen,
// discovery, the users and their passwords, how a move and a stop are taken) and each camera's
// own ("onvif": {"port": ...}).
#ifndef TOOLS_PTZGATE_ONVIF_SETTINGS_H
#define TOOLS_PTZGATE_ONVIF_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ptzgate::onvif {

struct UserSettings {
  std::string name;
  std::string password;  // in the clear: both digests are made with it
  // "operator" moves and goes to presets; "admin" (the default: an NVR manages the presets it
  // shows) also sets and removes them.
  bool admin = true;
};

struct GatewaySettings {
  std::string address = "127.0.0.1";
  bool discovery = false;
  uint16_t discoveryPort = 3702;
  std::vector<UserSettings> users;
  bool passwordText = false;  // accept WS-Security's PasswordText (the password in the clear)
  bool strictStop = false;
  // The end of a ContinuousMove that names no Timeout, and the DefaultPTZTimeout advertised.
  uint32_t defaultTimeoutMs = 10000;
};

struct CameraSettings {
  uint16_t port = 0;
  std::optional<bool> strictStop;  // the gateway's when not given
  // The preset that stands for the home position (hidden from GetPresets).
  uint8_t homePreset = 1;
};

}  // namespace ptzgate::onvif

#endif
