#include "ptzgate/config.h"

#include <gtest/gtest.h>

#include <string>

namespace ptzgate {
namespace {

const std::string kHash = "sha256:" + std::string(64, 'a');

std::string withLines(const std::string& rest) {
  return "{\"lines\": [{\"device\": \"/dev/ttyS0\", \"cameras\": [{\"id\": 1, \"address\": 1}]}]" +
         rest + "}";
}

TEST(Config, AGoodFileIsReadWithItsDefaults) {
  const ConfigResult r = parseConfig(
      "{\"listen\": \"[::1]:0\", \"hold_ms\": 750,"
      " \"users\": [{\"name\": \"ops\", \"token\": \"" +
          kHash +
          "\"}],"
          " \"lines\": [{\"device\": \"/dev/ttyS0\", \"cameras\": [{\"id\": 9007199254740991,"
          " \"address\": 255, \"name\": \"north-gate\"}, {\"id\": 2, \"address\": 0}]},"
          " {\"device\": \"/dev/ttyS1\", \"cameras\": [{\"id\": 3, \"address\": 1}]}],"
          " \"tls\": {\"cert\": \"c.pem\", \"key\": \"k.pem\"}}",
      "gate.json");
  ASSERT_TRUE(r.config) << r.error;
  const Config& c = *r.config;
  EXPECT_EQ(c.host, "::1");
  EXPECT_EQ(c.port, 0);
  EXPECT_EQ(c.holdMs, 750);
  ASSERT_EQ(c.users.size(), 1u);
  EXPECT_EQ(c.users[0].tokenHash[0], 0xAA);
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0].cameras[0].id, 9007199254740991u);
  EXPECT_EQ(c.lines[0].cameras[1].name, "camera 2");
  ASSERT_TRUE(c.tls);
  EXPECT_EQ(c.tls->key, "k.pem");

  const ConfigResult d = parseConfig(withLines(""), "gate.json");
  ASSERT_TRUE(d.config) << d.error;
  EXPECT_EQ(d.config->host, "127.0.0.1");
  EXPECT_EQ(d.config->port, 8080);
  EXPECT_EQ(d.config->holdMs, 500);
}

TEST(Config, EachFaultIsOneLineNamingTheFileTheFieldAndTheFault) {
  const std::string camera = "{\"id\": 1, \"address\": 1}";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{", "gate.json: not JSON: "},
      {"[]", "gate.json: (top level): must be an object"},
      {"{}", "gate.json: lines: is missing"},
      {"{\"lines\": []}", "gate.json: lines: must name at least one line"},
      {withLines(", \"holdms\": 5"), "gate.json: holdms: unknown field"},
      {withLines(", \"hold_ms\": 10"), "gate.json: hold_ms: 10 is out of range (50 to 60000)"},
      {withLines(", \"hold_ms\": \"500\""), "gate.json: hold_ms: must be a whole number"},
      {withLines(", \"listen\": \"localhost:80\""),
       "gate.json: listen: 'localhost' is not an IP address"},
      {withLines(", \"listen\": \"127.0.0.1:65536\""), "gate.json: listen: '65536' is not a port"},
      {withLines(", \"listen\": \"127.0.0.1\""), "gate.json: listen: '127.0.0.1' is not HOST:PORT"},
      {withLines(", \"users\": [{\"name\": \"ops\", \"token\": \"secret\"}]"),
       "gate.json: users[0].token: must be \"sha256:\" and 64 hex digits"},
      {withLines(", \"users\": [{\"name\": \"ops\", \"token\": \"sha256:" + std::string(64, 'g') +
                 "\"}]"),
       "gate.json: users[0].token: must be \"sha256:\""},
      {withLines(", \"users\": [{\"name\": \"ops\", \"token\": \"" + kHash +
                 "\"}, {\"name\": \"ops\", \"token\": \"" + kHash + "\"}]"),
       "gate.json: users[1].name: 'ops' is given twice"},
      {withLines(", \"users\": [{\"token\": \"" + kHash + "\"}]"),
       "gate.json: users[0].name: is missing"},
      {"{\"lines\": [{\"cameras\": [" + camera + "]}]}", "gate.json: lines[0].device: is missing"},
      {"{\"lines\": [{\"device\": \"\", \"cameras\": [" + camera + "]}]}",
       "gate.json: lines[0].device: must not be empty"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": []}]}",
       "gate.json: lines[0].cameras: must name at least one camera"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": -1, \"address\": 1}]}]}",
       "gate.json: lines[0].cameras[0].id: must be a whole number"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 256}]}]}",
       "gate.json: lines[0].cameras[0].address: 256 is out of range (0 to 255)"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1}]}]}",
       "gate.json: lines[0].cameras[0].address: is missing"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [" + camera +
           "]}, {\"device\": \"/dev/b\", \"cameras\": [" + camera + "]}]}",
       "gate.json: lines[1].cameras[0].id: 1 is given twice"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [" + camera +
           ", {\"id\": 2, \"address\": 1}]}]}",
       "gate.json: lines[0].cameras[1].address: 1 is given twice on this line"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [" + camera +
           "]}, {\"device\": \"/dev/a\", \"cameras\": [{\"id\": 2, \"address\": 1}]}]}",
       "gate.json: lines[1].device: '/dev/a' is given twice"},
      {"{\"lines\": [{\"device\": \"/dev/a\\u0001\", \"cameras\": [" + camera + "]}]}",
       "gate.json: lines[0].device: holds a control character"},
      {withLines(", \"tls\": {\"cert\": \"c.pem\"}"), "gate.json: tls.key: is missing"},
  };
  for (const Case& c : cases) {
    const ConfigResult r = parseConfig(c.text, "gate.json");
    EXPECT_FALSE(r.config) << c.text;
    EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.text;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

TEST(Config, WithoutUsersOnlyALoopbackAddressMayBeListenedOn) {
  struct Case {
    std::string listen;
    bool users;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:0", false, true}, {"127.1.2.3:0", false, true}, {"[::1]:0", false, true},
      {"0.0.0.0:0", false, false},  {"[::]:0", false, false},     {"192.168.1.5:80", false, false},
      {"0.0.0.0:0", true, true},
  };
  for (const Case& c : cases) {
    const std::string users =
        c.users ? ", \"users\": [{\"name\": \"ops\", \"token\": \"" + kHash + "\"}]" : "";
    const ConfigResult r =
        parseConfig(withLines(", \"listen\": \"" + c.listen + "\"" + users), "g");
    ASSERT_TRUE(r.config) << r.error;
    const std::string problem = listenProblem(*r.config);
    EXPECT_EQ(problem.empty(), c.allowed) << c.listen << ": " << problem;
  }
}

}  // namespace
}  // namespace ptzgate
