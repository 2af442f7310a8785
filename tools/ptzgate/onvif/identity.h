// What makes each camera its own ONVIF device: a locally administered MAC address (Home Assistant
// keys a device on it), a serial number and a urn:uuid endpoint reference (WS-Discovery's
// address). All three are derived from the gateway host's name and the camera's id, the key the
// module keeps its settings under: stable across restarts, different for every camera, and
// different for the same camera id on two gateways.
#ifndef TOOLS_PTZGATE_ONVIF_IDENTITY_H
#define TOOLS_PTZGATE_ONVIF_IDENTITY_H

#include <cstdint>
#include <string>

namespace ptzgate::onvif {

struct Identity {
  std::string mac;       // "0a:1b:2c:3d:4e:5f": the locally administered bit set, not multicast
  std::string serial;    // 16 upper-case hex digits
  std::string endpoint;  // "urn:uuid:xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx"
};

Identity identityOf(const std::string& host, uint64_t cameraId);

}  // namespace ptzgate::onvif

#endif
