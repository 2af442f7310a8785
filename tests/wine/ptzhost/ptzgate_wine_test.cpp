// ptzgate.exe under Wine with one camera on a COM port of the prefix, a symbolic link to the
// simulated camera's pseudo-terminal, driven from here over HTTP, WebSocket and ONVIF's SOAP on
// the loopback address: the Windows gateway's whole chain, from a client's request through the
// DLL and the Win32 serial calls to the frames the camera decoded.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cstdlib>
#include <ctime>

#include "gate_fixture.h"

namespace gate_testing {
namespace {

// Wine's own start-up takes a second or more on a loaded machine.
constexpr auto kWineBound = 60000ms;

// The SHA-256 of the token "ops-7c1e9f2a84d3b6e05f", the hash the gateway computes with the
// system's CNG.
const std::string kUsers =
    ", \"users\": [{\"name\": \"ops\", \"token\": "
    "\"sha256:63a94088b8faaee5e4d4bdbab4e91047465d3f74843c5f835d2c77d07ab6c097\"}]";

std::string windowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class WineGate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "the test runs in the Windows build's Wine prefix";
    // Wine's server and system processes started apart from the gateway, with no output of
    // ours: those the gateway's `wine` started would hold its output pipes open after it ends.
    const std::string start =
        std::string("'") + PTZ_WINESERVER_PATH + "' -p30; '" + PTZ_WINE_PATH + "' cmd /c exit";
    ASSERT_EQ(std::system(("(" + start + ") </dev/null >/dev/null 2>&1").c_str()), 0) << start;
    line_ = std::make_unique<SimLine>(dir_.path());
    ASSERT_FALSE(line_->pty().empty()) << "the simulator printed no pseudo-terminal";
    link_ = std::string(prefix) + "/dosdevices/com8";
    unlink(link_.c_str());
    ASSERT_EQ(symlink(line_->pty().c_str(), link_.c_str()), 0) << link_;
  }

  void TearDown() override {
    // A gateway that a failed check left running must not hold the line for the next test.
    if (gate_) kill(-gate_->pid(), SIGKILL);
    unlink(link_.c_str());
  }

  // `wine ptzgate.exe --config FILE` in a session of its own (Ctrl-C comes as a terminal sends
  // it, to the whole group), with camera 1 at address 1 on COM8 (and `camera` members of its
  // own) and `extra` members, the file's mode `mode`; the module is the one beside the program.
  // The port from its first line, or 0.
  uint16_t startGate(const std::string& extra, const std::string& camera = "",
                     mode_t mode = 0600) {
    const std::string config = dir_.path() + "/gate.json";
    std::ofstream(config) << "{\"listen\": \"127.0.0.1:0\", \"hold_ms\": 20000, \"lines\": "
                             "[{\"device\": \"COM8\", \"cameras\": [{\"id\": 1, \"address\": 1"
                          << camera << "}]}]" << extra << "}";
    chmod(config.c_str(), mode);
    gate_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{PTZ_SETSID_PATH, PTZ_WINE_PATH, PTZGATE_EXE_PATH, "--config",
                                 windowsPath(config)},
        dir_.path());
    const auto first = gate_->readLine(kWineBound);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!first || first->rfind(prefix, 0) != 0) return 0;
    return static_cast<uint16_t>(std::stoi(first->substr(prefix.size())));
  }

  // Ctrl-C: the gateway stops what moves and ends with 0.
  void interrupt() {
    kill(-gate_->pid(), SIGINT);
    EXPECT_EQ(gate_->wait(kWineBound), 0) << gate_->errors();
  }

  testing_support::ScratchDir dir_;
  std::unique_ptr<SimLine> line_;
  std::unique_ptr<ChildProcess> gate_;
  std::string link_;
};

// REST with a token checked against its hash: a move and a stop on the line, a wrong token
// refused with nothing sent, a login's session cookie (the system's random bytes) that works;
// a move left running at Ctrl-C gets its stop before the program ends.
TEST_F(WineGate, RestMovesAndStopsTheCameraOnItsComPort) {
  const uint16_t port = startGate(kUsers);
  ASSERT_NE(port, 0) << gate_->errors();
  const Headers ops = {{"Authorization", "Bearer ops-7c1e9f2a84d3b6e05f"}};
  EXPECT_EQ(command(port, 1, "left", {{"Authorization", "Bearer roo"}}).status, 401);
  ASSERT_EQ(command(port, 1, "left", ops).status, 200);
  ASSERT_TRUE(line_->waitFor(kLeft1)) << testing::PrintToString(line_->frames());
  ASSERT_EQ(command(port, 1, "stop", ops).status, 200);
  ASSERT_TRUE(line_->waitFor(kStop1)) << testing::PrintToString(line_->frames());
  EXPECT_EQ(line_->frames(), (std::vector<std::string>{kLeft1, kStop1}))
      << "the refused token moved the camera";

  const HttpResult login =
      request(port, http::verb::post, "/api/v1/login", "{\"token\": \"ops-7c1e9f2a84d3b6e05f\"}");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string setCookie = login.headers.at("Set-Cookie");
  const Headers cookie = {{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
  ASSERT_EQ(command(port, 1, "right", cookie).status, 200);
  ASSERT_TRUE(line_->waitFor(kRight1)) << testing::PrintToString(line_->frames());

  interrupt();
  EXPECT_TRUE(line_->waitFor(kStop1)) << testing::PrintToString(line_->frames());
}

// A WebSocket hold moves the camera; the connection dropped while holding stops it at once,
// long before the 20 s deadman would.
TEST_F(WineGate, AWebSocketHoldMovesAndItsDropStops) {
  const uint16_t port = startGate("");
  ASSERT_NE(port, 0) << gate_->errors();
  WsClient ws;
  ASSERT_TRUE(ws.connect(port));
  ws.send(hold(1, "left"));
  ASSERT_TRUE(line_->waitFor(kLeft1)) << testing::PrintToString(line_->frames());
  ws.drop();
  EXPECT_TRUE(line_->waitFor(kStop1, 5000ms)) << testing::PrintToString(line_->frames());
  interrupt();
}

// No TLS and no MQTT in the Windows build: a configuration that asks for either is refused with
// one line, not served without it.
TEST_F(WineGate, AConfigurationWithTlsOrMqttIsRefused) {
  struct Case {
    const char* member;
    const char* error;
  } cases[] = {
      {", \"tls\": {\"cert\": \"c.pem\", \"key\": \"k.pem\"}", "tls: not offered by this build"},
      {", \"mqtt\": {\"url\": \"mqtt://127.0.0.1:1883\", \"client_id\": \"g\", \"topic\": \"t\"}",
       "mqtt: not offered by this build"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startGate(c.member), 0) << c.member;
    EXPECT_EQ(gate_->wait(kWineBound), 2) << c.member;
    const std::string errors = gate_->errors();
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    // One line of the gateway's own (Wine may add lines of its own).
    std::size_t lines = 0;
    for (auto at = errors.find("ptzgate: "); at != std::string::npos;
         at = errors.find("ptzgate: ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << errors;
  }
  EXPECT_TRUE(line_->frames().empty());
}

// ---- ONVIF ----

constexpr const char* kOnvifUser = "nvr";
constexpr const char* kOnvifPassword = "a long secret";

std::string base64(const std::string& bytes) {
  std::string out(boost::beast::detail::base64::encoded_size(bytes.size()), '\0');
  out.resize(boost::beast::detail::base64::encode(&out[0], bytes.data(), bytes.size()));
  return out;
}

// A SOAP 1.2 envelope around `body`, signed with a WS-Security UsernameToken whose digest
// (Base64 of SHA-1 over nonce, creation time and password) is made here with OpenSSL, as a
// client makes it; unsigned without `signedBy`.
std::string envelope(const std::string& body, const char* signedBy = kOnvifUser) {
  std::string header;
  if (signedBy) {
    static unsigned counter = 0;
    const std::string nonce = "wine-nonce-" + std::to_string(++counter) + "-" +
                              std::to_string(std::time(nullptr));
    char created[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    const std::string signedText = nonce + created + kOnvifPassword;
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), sha);
    const std::string digest = base64(std::string(reinterpret_cast<char*>(sha), sizeof sha));
    header =
        "<s:Header><Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>" +
        std::string(signedBy) +
        "</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
        digest + "</Password><Nonce>" + base64(nonce) +
        "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
        created + "</Created></UsernameToken></Security></s:Header>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
         "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
         header + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string continuousMove(const std::string& x, const std::string& timeout = "") {
  return "<ContinuousMove xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>profile_1"
         "</ProfileToken><Velocity><PanTilt xmlns=\"http://www.onvif.org/ver10/schema\" x=\"" +
         x + "\" y=\"0\"/></Velocity>" +
         (timeout.empty() ? "" : "<Timeout>" + timeout + "</Timeout>") + "</ContinuousMove>";
}

const std::string kStopAll =
    "<Stop xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>profile_1</ProfileToken>"
    "<PanTilt>true</PanTilt><Zoom>true</Zoom></Stop>";

// Full speed right and left (0x3F); no tilt direction, so the tilt's slowest speed moves nothing.
const std::string kOnvifRight1 = "FF 01 00 02 3F 01 43";
const std::string kOnvifLeft1 = "FF 01 00 04 3F 01 45";

HttpResult soap(uint16_t port, const std::string& body) {
  return request(port, http::verb::post, "/onvif/device_service", body,
                 {{"Content-Type", "application/soap+xml; charset=utf-8"}});
}

const std::string kOnvifUsers = std::string(", \"onvif\": {\"users\": [{\"name\": \"") +
                                kOnvifUser + "\", \"password\": \"" + kOnvifPassword + "\"}]}";
const std::string kOnvifDevice = ", \"onvif\": {\"port\": 0}";

// The camera's ONVIF device under Wine, its users' digests checked with the system's hashes:
// the time without credentials, a move refused without them and refused with a wrong password
// (nothing sent), an authenticated move and its Stop, then a move whose Timeout stops it.
TEST_F(WineGate, OnvifDeviceMovesStopsAndTimesOutTheCamera) {
  const uint16_t port = startGate(kOnvifUsers, kOnvifDevice);
  ASSERT_NE(port, 0) << gate_->errors();
  const auto announced = gate_->readLine(kWineBound);
  const std::string prefix = "onvif: camera 1 at http://127.0.0.1:";
  ASSERT_TRUE(announced && announced->rfind(prefix, 0) == 0)
      << announced.value_or("(nothing)") << gate_->errors();
  const uint16_t onvif = static_cast<uint16_t>(std::stoi(announced->substr(prefix.size())));

  const HttpResult time = soap(
      onvif, envelope("<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>",
                      nullptr));
  ASSERT_EQ(time.status, 200) << time.body;
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::gmtime(&now));
  EXPECT_NE(time.body.find(std::string("<tt:Year>") + year + "</tt:Year>"), std::string::npos)
      << time.body;

  EXPECT_EQ(soap(onvif, envelope(continuousMove("1"), nullptr)).status, 401);
  EXPECT_EQ(soap(onvif, envelope(continuousMove("1"), "intruder")).status, 400);

  const HttpResult move = soap(onvif, envelope(continuousMove("1")));
  ASSERT_EQ(move.status, 200) << move.body;
  ASSERT_TRUE(line_->waitFor(kOnvifRight1)) << testing::PrintToString(line_->frames());
  EXPECT_EQ(line_->frames(), std::vector<std::string>{kOnvifRight1})
      << "a refused call reached the line";
  const HttpResult stop = soap(onvif, envelope(kStopAll));
  ASSERT_EQ(stop.status, 200) << stop.body;
  ASSERT_TRUE(line_->waitFor(kStop1)) << testing::PrintToString(line_->frames());

  // No Stop this time: the Timeout ends the move, never before it is up.
  const auto timeout = 600ms;
  const auto sent = Clock::now();
  ASSERT_EQ(soap(onvif, envelope(continuousMove("-1", "PT0.6S"))).status, 200);
  ASSERT_TRUE(line_->waitFor(kOnvifLeft1)) << testing::PrintToString(line_->frames());
  const auto stopped = line_->waitFor(kStop1);
  ASSERT_TRUE(stopped) << testing::PrintToString(line_->frames());
  EXPECT_GE(line_->arrival(*stopped) - sent, timeout);
  interrupt();
}

// The passwords are in the clear in the configuration: a file that every user may read (its
// access list, which Wine makes from the file's mode) is warned of at start, one kept to its
// owner is not.
TEST_F(WineGate, OnvifPasswordsInAFileEveryoneReadsAreWarnedOf) {
  for (const mode_t mode : {0644, 0600}) {
    ASSERT_NE(startGate(kOnvifUsers, kOnvifDevice, mode), 0) << gate_->errors();
    interrupt();
    const bool warned = gate_->errors().find("others can read this file (an access list") !=
                        std::string::npos;
    EXPECT_EQ(warned, mode == 0644) << std::oct << mode << ": " << gate_->errors();
  }
}

}  // namespace
}  // namespace gate_testing
