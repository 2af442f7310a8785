// One camera's ONVIF device: the Device, Media (ver10) and PTZ (ver20) operations, routed by the
// body's operation and its namespace (never by the URL path, which clients get wrong), each
// translated into the camera service's typed requests and its state back. Nothing of the
// camera's state is kept here: a move, a stop, a preset and the lock are the service's.
#ifndef TOOLS_PTZGATE_ONVIF_SERVICES_H
#define TOOLS_PTZGATE_ONVIF_SERVICES_H

#include <chrono>
#include <string>

#include "ptzgate/camera_service.h"
#include "ptzgate/config.h"
#include "ptzgate/onvif/identity.h"
#include "ptzgate/onvif/soap.h"

namespace ptzgate::onvif {

struct DeviceSettings {
  CameraConfig camera;
  Identity identity;
  bool strictStop = false;
  std::chrono::milliseconds defaultTimeout{10000};
  uint8_t homePreset = 1;
};

// Who asks and from where: the operator the service sees, the Host header the addresses in the
// reply are built from, and the address the client reached.
struct Caller {
  Operator who;
  std::string host;          // "192.0.2.5:8001" as sent; the listener's address when absent
  std::string localAddress;  // "192.0.2.5"
};

struct Reply {
  int status = 200;  // 400 for a Sender fault, 500 for a Receiver fault
  std::string body;
};

// Operations that need no credentials.
bool needsNoCredentials(const SoapRequest& request);

// A SOAP 1.2 fault reply with its HTTP status.
Reply faultReply(bool sender, std::string_view subcode, std::string_view detail,
                 std::string_view reason);

class Device {
 public:
  Device(CameraService& cameras, DeviceSettings settings);
  Reply handle(const SoapRequest& request, const Caller& caller,
               std::chrono::system_clock::time_point now);
  const DeviceSettings& settings() const { return settings_; }

  // Profile, configuration and node tokens: one of each per device.
  static constexpr const char* kProfile = "profile_1";

 private:
  Reply device(const SoapRequest& r, const Caller& c, std::chrono::system_clock::time_point now);
  Reply media(const SoapRequest& r);
  Reply ptz(const SoapRequest& r, const Caller& c, std::chrono::system_clock::time_point now);
  Reply continuousMove(pugi::xml_node op, const Caller& c);
  Reply stop(pugi::xml_node op, const Caller& c);
  Reply setPreset(pugi::xml_node op, const Caller& c);
  std::string profile() const;
  std::string ptzConfiguration(const char* element) const;
  std::string node() const;
  int maximumPresets() const;
  // A preset token of a preset that exists and is not the home position.
  std::optional<uint8_t> knownPreset(pugi::xml_node token) const;

  CameraService& cameras_;
  DeviceSettings settings_;
};

}  // namespace ptzgate::onvif

#endif
