// Each camera's identity: stable, its own, and of the forms clients key devices on.
#include "ptzgate/onvif/identity.h"

#include <gtest/gtest.h>

#include <set>

namespace ptzgate::onvif {
namespace {

TEST(Identity, IsStablePerCameraAndNeverShared) {
  EXPECT_EQ(identityOf("gate", 1).mac, identityOf("gate", 1).mac);
  EXPECT_EQ(identityOf("gate", 1).endpoint, identityOf("gate", 1).endpoint);
  std::set<std::string> macs, serials, endpoints;
  for (const char* host : {"gate", "other-gate"}) {
    for (uint64_t id = 0; id < 500; ++id) {
      const Identity i = identityOf(host, id);
      EXPECT_TRUE(macs.insert(i.mac).second) << i.mac;
      EXPECT_TRUE(serials.insert(i.serial).second) << i.serial;
      EXPECT_TRUE(endpoints.insert(i.endpoint).second) << i.endpoint;
    }
  }
}

TEST(Identity, HasTheFormsClientsExpect) {
  for (uint64_t id : {0ull, 1ull, 9007199254740991ull}) {
    const Identity i = identityOf("gate", id);
    ASSERT_EQ(i.mac.size(), 17u);
    const int first = std::stoi(i.mac.substr(0, 2), nullptr, 16);
    EXPECT_EQ(first & 0x03, 0x02) << "locally administered and unicast: " << i.mac;
    EXPECT_EQ(i.serial.size(), 16u);
    ASSERT_EQ(i.endpoint.size(), 45u);
    EXPECT_EQ(i.endpoint.substr(0, 9), "urn:uuid:");
    EXPECT_EQ(i.endpoint[23], '4');  // version 4 layout
    EXPECT_NE(std::string("89ab").find(i.endpoint[28]), std::string::npos);
  }
}

}  // namespace
}  // namespace ptzgate::onvif
