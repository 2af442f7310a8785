#include "ptzgate/onvif/identity.h"

#include <cstdio>

#include "ptzgate/crypto.h"
#include "ptzgate/onvif/digest.h"

namespace ptzgate::onvif {

Identity identityOf(const std::string& host, uint64_t cameraId) {
  const TokenHash h = sha256("ptzgate onvif identity\n" + host + "\n" + std::to_string(cameraId));
  Identity id;
  char mac[18];
  // Locally administered (bit 1 of the first byte), unicast (bit 0 clear): never a maker's.
  std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", (h[0] & 0xFC) | 0x02, h[1], h[2],
                h[3], h[4], h[5]);
  id.mac = mac;
  for (std::size_t i = 6; i < 14; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", h[i]);
    id.serial += b;
  }
  // A version 4 layout (random-looking, which a hash is), variant 1.
  uint8_t u[16];
  for (std::size_t i = 0; i < 16; ++i) u[i] = h[16 + i];
  u[6] = static_cast<uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3F) | 0x80);
  const std::string hex = hexOf(std::string_view(reinterpret_cast<const char*>(u), 16));
  id.endpoint = "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
  return id;
}

}  // namespace ptzgate::onvif
