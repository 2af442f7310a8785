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

// Each case names the text that the fault's position points at (its last occurrence): the
// member's name, the element, or the object that lacks a field.
TEST(Config, EachFaultIsOneLineNamingTheFileThePositionTheFieldAndTheFault) {
  const std::string camera = "{\"id\": 1, \"address\": 1}";
  struct Case {
    std::string text;
    std::string at;
    std::string error;
  } cases[] = {
      {"{", "", "not JSON: "},
      {"{\"lines\": [1,]}", "]}", "not JSON: syntax error"},
      {"{} {}", "{}", "not JSON: more after"},
      {"[]", "[]", "(top level): must be an object"},
      {withLines(", \"holdms\": 5"), "\"holdms\"", "holdms: unknown field"},
      {withLines(", \"hold_ms\": 10"), "\"hold_ms\"", "hold_ms: 10 is out of range (50 to 60000)"},
      {withLines(", \"hold_ms\": \"500\""), "\"hold_ms\"", "hold_ms: must be a whole number"},
      {withLines(", \"listen\": \"localhost:80\""), "\"listen\"",
       "listen: 'localhost' is not an IP address"},
      {withLines(", \"listen\": \"127.0.0.1:65536\""), "\"listen\"",
       "listen: '65536' is not a port"},
      {withLines(", \"listen\": \"127.0.0.1\""), "\"listen\"",
       "listen: '127.0.0.1' is not HOST:PORT"},
      {withLines(", \"listen\": \"0.0.0.0:80\""), "\"listen\"",
       "listen: 0.0.0.0 is not a loopback address and no users are configured"},
      {withLines(", \"users\": [{\"name\": \"ops\", \"token\": \"secret\"}]"), "\"token\"",
       "users[0].token: must be \"sha256:\" and 64 hex digits"},
      {withLines(", \"users\": [{\"name\": \"ops\", \"token\": \"sha256:" + std::string(64, 'g') +
                 "\"}]"),
       "\"token\"", "users[0].token: must be \"sha256:\""},
      {withLines(", \"users\": [{\"name\": \"ops\", \"token\": \"" + kHash +
                 "\"}, {\"name\": \"ops\", \"token\": \"" + kHash + "\"}]"),
       "\"name\"", "users[1].name: 'ops' is given twice"},
      {withLines(", \"users\": [{\"token\": \"" + kHash + "\"}]"), "{\"token\"",
       "users[0].name: is missing"},
      {"{\"lines\": [{\"cameras\": [" + camera + "]}]}", "{\"cameras\"",
       "lines[0].device: is missing"},
      {"{\"lines\": [{\"device\": \"\", \"cameras\": [" + camera + "]}]}", "\"device\"",
       "lines[0].device: must not be empty"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": []}]}", "\"cameras\"",
       "lines[0].cameras: must name at least one camera"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": -1, \"address\": 1}]}]}",
       "\"id\"", "lines[0].cameras[0].id: must be a whole number"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 256}]}]}",
       "\"address\"", "lines[0].cameras[0].address: 256 is out of range (0 to 255)"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1}]}]}", "{\"id\"",
       "lines[0].cameras[0].address: is missing"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [7]}]}", "7",
       "lines[0].cameras[0]: must be an object"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [" + camera +
           "]}, {\"device\": \"/dev/b\", \"cameras\": [" + camera + "]}]}",
       "\"id\"", "lines[1].cameras[0].id: 1 is given twice"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [" + camera +
           ", {\"id\": 2, \"address\": 1}]}]}",
       "\"address\"", "lines[0].cameras[1].address: 1 is given twice on this line"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [" + camera +
           "]}, {\"device\": \"/dev/a\", \"cameras\": [{\"id\": 2, \"address\": 1}]}]}",
       "\"device\"", "lines[1].device: '/dev/a' is given twice"},
      {"{\"lines\": [{\"device\": \"/dev/a\\u0001\", \"cameras\": [" + camera + "]}]}",
       "\"device\"", "lines[0].device: holds a control character"},
      // An escaped member name is the same name, and found where it stands.
      {"{\"\\u006cines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": \"1\", \"address\": "
       "1}]}]}",
       "\"id\"", "lines[0].cameras[0].id: must be a whole number"},
      {withLines(", \"tls\": {\"cert\": \"c.pem\"}"), "{\"cert\"", "tls.key: is missing"},
      // A camera's presets and pictures.
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 1, "
       "\"reserved_presets\": [95], \"presets\": {\"95\": \"home\"}}]}]}",
       "\"95\": ", "lines[0].cameras[0].presets.95: is a reserved preset"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 1, "
       "\"presets\": {\"1\": \"gate\", \"2\": \"GATE\"}}]}]}",
       "\"2\"", "lines[0].cameras[0].presets.2: "},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 1, "
       "\"presets\": {\"256\": \"sky\"}}]}]}",
       "\"256\"", "lines[0].cameras[0].presets.256: is not a preset number (0 to 255)"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 1, "
       "\"snapshot\": \"http://cam:%zz@192.0.2.1/1.jpg\"}]}]}",
       "\"snapshot\"", "lines[0].cameras[0].snapshot: the user and password hold a bad %-escape"},
      {"{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 1, "
       "\"video\": \"https://admin:pw@restream.local/cam1\"}]}]}",
       "\"video\"", "lines[0].cameras[0].video: holds a user or password"},
  };
  for (const Case& c : cases) {
    const ConfigResult r = parseConfig(c.text, "gate.json");
    EXPECT_FALSE(r.config) << c.text;
    const std::size_t at = c.at.empty() ? c.text.size() : c.text.rfind(c.at);
    ASSERT_NE(at, std::string::npos) << c.at;
    const std::string expected = "gate.json:1:" + std::to_string(at + 1) + ": " + c.error;
    EXPECT_EQ(r.error.substr(0, expected.size()), expected) << c.text;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// A name's limit counts characters (a letter of another script is two bytes or more), and a
// token must be a user's own and not a password that every guesser tries first.
TEST(Config, NamesCountCharactersAndTokensAreNeitherCommonNorShared) {
  auto named = [](const std::string& name) {
    return "{\"lines\": [{\"device\": \"/dev/a\", \"cameras\": [{\"id\": 1, \"address\": 1, "
           "\"name\": \"" +
           name + "\"}]}]}";
  };
  std::string letters;
  for (int i = 0; i < 64; ++i) letters += "\xD0\x96";  // 64 Cyrillic letters, 128 bytes
  EXPECT_TRUE(parseConfig(named(letters), "gate.json").config);
  const ConfigResult longer = parseConfig(named(letters + "\xD0\x96"), "gate.json");
  EXPECT_NE(longer.error.find("lines[0].cameras[0].name: is longer than 64 characters"),
            std::string::npos)
      << longer.error;

  const std::string password =  // "password"
      "sha256:5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
  const std::pair<std::string, std::string> cases[] = {
      {"{\"name\": \"ops\", \"token\": \"" + password + "\"}",
       "users: user 'ops': the token is a common password"},
      {"{\"name\": \"ops\", \"token\": \"" + kHash + "\"}, {\"name\": \"night\", \"token\": \"" +
           kHash + "\"}",
       "users: users 'ops' and 'night' have the same token"},
  };
  for (const auto& [users, error] : cases) {
    const ConfigResult r = parseConfig(withLines(", \"users\": [" + users + "]"), "gate.json");
    EXPECT_FALSE(r.config);
    EXPECT_NE(r.error.find(error), std::string::npos) << r.error;
  }
}

// Lines count from 1 at each line end; a column counts characters, so a name in another script
// before the fault does not push it right.
TEST(Config, APositionCountsLinesAndCharacters) {
  const std::string text =
      "{\n"
      "  \"lines\": [\n"
      "    {\"device\": \"/dev/ttyS0\", \"cameras\": [{\"id\": 1, \"address\": 1},\n"
      "      {\"id\": 2, \"name\": \"\xE5\x8C\x97\xE9\x97\xA8\", \"address\": 300}]}\n"
      "  ]\n"
      "}\n";
  const ConfigResult r = parseConfig(text, "/etc/ptzgate/gate.json");
  EXPECT_EQ(r.error,
            "/etc/ptzgate/gate.json:4:31: lines[0].cameras[1].address: 300 is out of range (0 to "
            "255)");
  const ConfigResult bad = parseConfig("{\n  \"lines\": [\n    }\n", "g.json");
  EXPECT_EQ(bad.error.substr(0, 25), "g.json:3:5: not JSON: syn");
}

// The installed default has no lines yet: a gateway that serves its page until cameras are
// added. Nothing is required but what the listening address's rule needs.
TEST(Config, AGatewayMayHaveNoLinesYet) {
  for (const char* text : {"{}", "{\"lines\": []}", "{\"listen\": \"127.0.0.1:8080\"}"}) {
    const ConfigResult r = parseConfig(text, "gate.json");
    ASSERT_TRUE(r.config) << text << ": " << r.error;
    EXPECT_TRUE(r.config->lines.empty());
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
    EXPECT_EQ(r.config.has_value(), c.allowed) << c.listen << ": " << r.error;
    if (!c.allowed) {
      EXPECT_NE(r.error.find("is not a loopback address"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ptzgate
