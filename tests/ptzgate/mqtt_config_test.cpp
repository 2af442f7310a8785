// The "mqtt" member as ptzgate reads it from its configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ptzgate/config.h"
#include "scratch_dir.h"

namespace ptzgate {
namespace {

// "gate.json:LINE:COLUMN: ", as every fault of the file starts.
bool startsWithAPosition(const std::string& error) {
  // Index of the first digit of the line number: 10, just past the prefix. It is used only once
  // the next check has found that prefix.
  std::size_t at = std::string("gate.json:").size();
  // Searching backwards from position 0 can match at the start only, which makes this a prefix
  // test.
  if (error.rfind("gate.json:", 0) != 0) return false;
  for (int number = 0; number < 2; ++number) {  // the line, then the column
    // For "gate.json:1:95: mqtt" the first pass starts at 10 and finds the colon at 11; the second
    // starts at 12 and finds the one at 14, which leaves 15, the space.
    const std::size_t end = error.find_first_not_of("0123456789", at);
    // The first test refuses a number without digits, the second a text that ends in digits. Both
    // must come before error[end] is read.
    if (end == at || end == std::string::npos || error[end] != ':') return false;
    at = end + 1;
  }
  // If the text ends right after the second colon, `at` equals its size; compare then sees an
  // empty piece and returns unequal instead of throwing.
  return error.compare(at, 1, " ") == 0;
}

// Puts the member into a small configuration with one line and one camera, so that a refusal comes
// from the member under test. The text goes in as it stands and may be any JSON value, not just an
// object; the first refused case relies on that.
ConfigResult withMqtt(const std::string& mqtt) {
  return parseConfig(
      "{\"lines\": [{\"device\": \"/dev/null\", \"cameras\": [{\"id\": 1, \"address\": 1}]}], "
      "\"mqtt\": " +
          mqtt + "}",
      "gate.json");
}

// A URL without a port gets the one of its scheme, 1883 for mqtt and 8883 for mqtts. An IPv6 host
// loses its brackets, and a single slash after the port is accepted.
TEST(MqttConfig, ReadsTheBrokerTheLoginAndTheTopics) {
  struct Case {
    const char* mqtt;
    const char* host;
    uint16_t port;
    bool tls;
  } cases[] = {
      {R"({"url": "mqtt://broker.example:1883", "client_id": "ptzgate-site1",
           "topic": "ptzgate/site1"})",
       "broker.example", 1883, false},
      {R"({"url": "mqtt://10.0.0.2", "client_id": "g", "topic": "t"})", "10.0.0.2", 1883, false},
      {R"({"url": "mqtts://broker.example", "client_id": "g", "topic": "t", "ca": "ca.pem"})",
       "broker.example", 8883, true},
      {R"({"url": "mqtt://[::1]:1884/", "client_id": "g", "topic": "a/b/c"})", "::1", 1884, false},
  };
  for (const Case& c : cases) {
    const ConfigResult read = withMqtt(c.mqtt);
    ASSERT_TRUE(read.config) << c.mqtt << ": " << read.error;
    // A file without the member is read without error too, so a filled config alone does not allow
    // the dereferences below.
    ASSERT_TRUE(read.config->mqtt) << c.mqtt;
    EXPECT_EQ(read.config->mqtt->host, c.host) << c.mqtt;
    EXPECT_EQ(read.config->mqtt->port, c.port) << c.mqtt;
    EXPECT_EQ(read.config->mqtt->tls, c.tls) << c.mqtt;
  }
  const ConfigResult full = withMqtt(
      R"({"url": "mqtt://b:1", "username": "gate", "password": "pw", "client_id": "id_1-A",
          "topic": "ptzgate/site1", "discovery_prefix": "homeassistant"})");
  ASSERT_TRUE(full.config) << full.error;
  EXPECT_EQ(full.config->mqtt->username, "gate");
  EXPECT_EQ(full.config->mqtt->password, "pw");
  // value_or makes a missing prefix a plain mismatch rather than a read of an empty optional.
  EXPECT_EQ(full.config->mqtt->discoveryPrefix.value_or(""), "homeassistant");
  // Without the field the prefix stays empty; no default is filled in.
  EXPECT_FALSE(withMqtt(R"({"url": "mqtt://b", "client_id": "g", "topic": "t"})")
                   .config->mqtt->discoveryPrefix);
  // The member as a whole is optional: the configuration is still read, and its mqtt part is
  // empty.
  EXPECT_FALSE(parseConfig(R"({"lines": [{"device": "d", "cameras": [{"id": 1, "address": 1}]}]})",
                           "gate.json")
                   .config->mqtt);
}

// Apart from the field under test the rows are kept valid, so the message compared is the one for
// that rule. Ports 0 and 65536 lie just outside the range on either side.
TEST(MqttConfig, RefusesWhatWouldNotWorkOrWouldCollide) {
  struct Case {
    const char* mqtt;
    const char* error;
  } cases[] = {
      {R"("mqtt://b")", "mqtt: must be an object"},
      {R"({"client_id": "g", "topic": "t"})", "mqtt.url: is missing"},
      {R"({"url": "http://b", "client_id": "g", "topic": "t"})",
       "mqtt.url: 'http://b' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
      {R"({"url": "mqtt://", "client_id": "g", "topic": "t"})",
       "mqtt.url: 'mqtt://' names no host"},
      {R"({"url": "mqtt://b:0", "client_id": "g", "topic": "t"})",
       "mqtt.url: 'mqtt://b:0' has no port from 1 to 65535"},
      {R"({"url": "mqtt://b:65536", "client_id": "g", "topic": "t"})",
       "mqtt.url: 'mqtt://b:65536' has no port from 1 to 65535"},
      {R"({"url": "mqtt://u:p@b", "client_id": "g", "topic": "t"})",
       "mqtt.url: 'mqtt://u:p@b' holds more than a host and a port (give the login in "
       "username and password)"},
      {R"({"url": "mqtt://b", "topic": "t"})", "mqtt.client_id: is missing"},
      {R"({"url": "mqtt://b", "client_id": "site 1", "topic": "t"})",
       "mqtt.client_id: must be 1 to 64 of the letters a-z and A-Z, the digits, _ and "
       "-"},
      {R"({"url": "mqtt://b", "client_id": "site/1", "topic": "t"})",
       "mqtt.client_id: must be 1 to 64 of the letters a-z and A-Z, the digits, _ and "
       "-"},
      {R"({"url": "mqtt://b", "client_id": "g"})", "mqtt.topic: is missing"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "a/#"})",
       "mqtt.topic: must not hold the wildcards + or #"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "a/+/b"})",
       "mqtt.topic: must not hold the wildcards + or #"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "$SYS/x"})",
       "mqtt.topic: must not start with $ (the broker's own topics)"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "a/"})",
       "mqtt.topic: must not have an empty level (a leading, trailing or doubled /)"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t", "discovery_prefix": "h//a"})",
       "mqtt.discovery_prefix: must not have an empty level (a leading, trailing or "
       "doubled /)"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t", "discovery_prefix": ""})",
       "mqtt.discovery_prefix: must not be empty"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t", "password": "pw"})",
       "mqtt.username: is needed with a password"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t", "username": "u", "password": "p",
           "password_file": "f"})",
       "mqtt.password_file: give the password or the file it is in, not both"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t", "ca": "ca.pem"})",
       "mqtt.ca: is for mqtts:// only"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t", "qos": 2})",
       "mqtt.qos: unknown field"},
      {R"({"url": "mqtt://b", "client_id": "g", "topic": "t\u0001"})",
       "mqtt.topic: holds a control character"},
  };
  for (const Case& c : cases) {
    const ConfigResult read = withMqtt(c.mqtt);
    EXPECT_FALSE(read.config) << c.mqtt;
    // The position is the field's, as for every other member (the reader's own tests).
    EXPECT_TRUE(startsWithAPosition(read.error)) << read.error;
    // The leading colon and space are the end of the position, so the field's name must follow the
    // column directly.
    const std::string tail = std::string(": ") + c.error;
    // Compares the end of the error with the expected text. The min keeps the unsigned subtraction
    // from wrapping when the error is the shorter one: with 10 characters against 25 the offset is
    // 10 - 10 = 0, and the whole error is compared, where a wrapped offset would make substr
    // throw.
    EXPECT_EQ(read.error.substr(read.error.size() - std::min(read.error.size(), tail.size())), tail)
        << read.error;
  }
}

// loadMqttPassword looks for the file in the directory it is given, and either puts the password
// into the config or returns false with the reason in `error`.
TEST(MqttConfig, ThePasswordFileGivesItsFirstLine) {
  testing_support::ScratchDir dir;
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before it is loaded.
  std::ofstream(dir.path() + "/good") << "s3cret\n";
  // The file can be read but its first line is empty, which is a different refusal from a file
  // that is not there.
  std::ofstream(dir.path() + "/empty") << "\n";
  struct Case {
    const char* file;
    bool ok;
    const char* error;
  } cases[] = {
      {"good", true, ""},
      {"empty", false, ": holds no password on its first line"},
      {"missing", false, "missing: "},
  };
  for (const Case& c : cases) {
    MqttConfig config;
    config.username = "gate";
    config.passwordFile = c.file;
    std::string error;
    EXPECT_EQ(loadMqttPassword(config, dir.path(), error), c.ok) << c.file;
    if (c.ok) {
      // The file holds "s3cret" and a newline; the line end must not become part of the password.
      EXPECT_EQ(config.password, "s3cret");
    } else {
      // The error has to name both the field and the full path that was tried, not just the
      // relative name from the configuration.
      EXPECT_NE(error.find(std::string("mqtt.password_file: ") + dir.path() + "/"),
                std::string::npos)
          << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace ptzgate
