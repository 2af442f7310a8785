// The configuration's ONVIF members: what is taken, what is refused and why.
#include <gtest/gtest.h>

#include "ptzgate/config.h"

namespace ptzgate {
namespace {

std::string withCamera(const std::string& onvif, const std::string& camera) {
  return "{" + onvif + "\"lines\": [{\"device\": \"/dev/ttyUSB0\", \"cameras\": [{\"id\": 1, " +
         "\"address\": 1" + camera +
         "}, {\"id\": 2, \"address\": 2, \"onvif\": {\"port\": 8002}}]}]}";
}

TEST(OnvifConfig, TakesTheGatewaysAndEachCamerasMembers) {
  const ConfigResult r = parseConfig(
      withCamera("\"onvif\": {\"address\": \"192.0.2.5\", \"discovery\": true, \"strict_stop\": "
                 "true, \"default_timeout_ms\": 5000, \"users\": [{\"name\": \"nvr\", "
                 "\"password\": \"a long secret\"}, {\"name\": \"ha\", \"password\": \"x\", "
                 "\"role\": \"viewer\"}]}, ",
                 ", \"stream\": \"rtsp://192.0.2.10/ch1\", \"snapshot\": "
                 "\"http://192.0.2.10/ch1.jpg\", \"onvif\": {\"port\": 8001, \"strict_stop\": "
                 "false, \"home_preset\": 9}"),
      "gate.json");
  ASSERT_TRUE(r.config) << r.error;
  const Config& c = *r.config;
  EXPECT_EQ(c.onvif.address, "192.0.2.5");
  EXPECT_TRUE(c.onvif.discovery);
  EXPECT_TRUE(c.onvif.strictStop);
  EXPECT_EQ(c.onvif.defaultTimeoutMs, 5000u);
  ASSERT_EQ(c.onvif.users.size(), 2u);
  EXPECT_EQ(c.onvif.users[0].role, Role::Admin);
  EXPECT_EQ(c.onvif.users[1].role, Role::Viewer);
  const CameraConfig& camera = c.lines[0].cameras[0];
  EXPECT_EQ(camera.stream, "rtsp://192.0.2.10/ch1");
  ASSERT_TRUE(camera.onvif);
  EXPECT_EQ(camera.onvif->port, 8001);
  EXPECT_EQ(camera.onvif->strictStop, false);
  EXPECT_EQ(camera.onvif->homePreset, 9);
}

TEST(OnvifConfig, RefusesWhatWouldMisleadAClientOrOpenTheDevices) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {withCamera("", ", \"onvif\": {\"port\": 8002}"), "8002 is given to another camera"},
      {withCamera("", ", \"onvif\": {}"), "port: is missing"},
      {withCamera("", ", \"stream\": \"javascript:alert(1)\""), "stream"},
      {withCamera("", ", \"stream\": \"rtsp://x/\\\"><a\""), "stream"},
      {withCamera("", ", \"snapshot\": \"file:///etc/passwd\""), "snapshot"},
      {withCamera("\"onvif\": {\"address\": \"camera.local\"}, ", ""), "not an IP address"},
      {withCamera("\"onvif\": {\"users\": [{\"name\": \"nvr\"}]}, ", ""), "password: is missing"},
      {withCamera("\"onvif\": {\"users\": [{\"name\": \"a\", \"password\": \"p\"}, {\"name\": "
                  "\"a\", \"password\": \"q\"}]}, ",
                  ""),
       "given twice"},
      {withCamera("\"onvif\": {\"users\": [{\"name\": \"a\", \"password\": \"p\", \"role\": "
                  "\"root\"}]}, ",
                  ""),
       "role"},
      {withCamera("\"onvif\": {\"default_timeout_ms\": 20000}, ", ""), "longer than max_move_ms"},
      {withCamera("\"onvif\": {\"passwords\": []}, ", ""), "unknown field"},
  };
  for (const auto& c : cases) {
    const ConfigResult r = parseConfig(c.text, "gate.json");
    EXPECT_FALSE(r.config) << c.text;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST(OnvifConfig, ADeviceOffLoopbackNeedsOnvifUsers) {
  const ConfigResult open =
      parseConfig(withCamera("\"onvif\": {\"address\": \"0.0.0.0\"}, ", ""), "gate.json");
  EXPECT_FALSE(open.config);
  EXPECT_NE(open.error.find("onvif.address: 0.0.0.0 is not a loopback address"), std::string::npos)
      << open.error;
  const ConfigResult withUsers = parseConfig(
      withCamera("\"onvif\": {\"address\": \"0.0.0.0\", \"users\": [{\"name\": \"nvr\", "
                 "\"password\": \"p\"}]}, ",
                 ""),
      "gate.json");
  EXPECT_TRUE(withUsers.config) << withUsers.error;
  EXPECT_TRUE(parseConfig(withCamera("", ""), "gate.json").config);
}

}  // namespace
}  // namespace ptzgate
