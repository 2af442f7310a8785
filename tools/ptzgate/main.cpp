// ptzgate: every camera on every serial line, for browsers and programs over HTTP and WebSocket.
#if PTZGATE_TLS
#include <boost/asio/ssl/context.hpp>
#endif
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/module_location.h"
#include "core/os.h"
#include "core/session.h"
#include "ptzgate/auth.h"
#include "ptzgate/camera_service.h"
#include "ptzgate/config.h"
#include "ptzgate/log.h"
#if PTZGATE_MQTT
#include "ptzgate/mqtt/front_end.h"
#endif
#if PTZGATE_ONVIF
#include "ptzgate/onvif/server.h"
#endif
#include "ptzgate/reload.h"
#include "ptzgate/server.h"
#include "ptzgate/service_life.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The end after a signal: each touring camera's tour stop (the module waits up to about a second
// for its thread), the stops, each line's waiting frames and the clients' goodbye. A second
// signal within this bound lets it finish; past it the exit is forced, with the last resort.
constexpr std::chrono::milliseconds kShutdownBound(5000);

const char* kUsage =
    "Usage: ptzgate --config FILE [--state-dir DIR] [--module FILE] [--wait-for-lines]\n"
    "Serves every camera of every serial line to browsers and programs over HTTP and WebSocket.\n"
    "Each camera is a driver object of the module; every frame on a line is the module's.\n"
    "\n"
    "Options:\n"
    "  --config FILE      the configuration (JSON): listen, hold_ms, users, lines, tls, mqtt\n"
    "  --check-config FILE\n"
    "                     only check FILE as a start or a reload would: exit 0 and nothing\n"
    "                     said when it is good, else FILE:LINE:COLUMN, the fault and exit 2\n"
    "  --state-dir DIR    where ini/PTZ.ini and presets.json are kept (default: the current\n"
    "                     directory)\n"
    "  --module FILE      the driver module (default: the one installed with ptzgate)\n"
    "  --wait-for-lines   start even when a line cannot be opened, and keep trying it\n"
    "  --help             this text\n"
    "  --version          the version and the module\n"
    "\n"
    "Configuration:\n"
    "  { \"listen\": \"127.0.0.1:8080\", \"hold_ms\": 500,\n"
    "    \"users\": [ { \"name\": \"ops\", \"token\": \"sha256:<hex of the token>\",\n"
    "                \"role\": \"operator\" } ],\n"
    "    \"lines\": [ { \"device\": \"/dev/ttyUSB0\",\n"
    "                 \"cameras\": [ { \"id\": 1, \"address\": 1, \"name\": \"north-gate\",\n"
    "                                \"presets\": { \"1\": \"gate\" },\n"
    "                                \"reserved_presets\": [ 95 ],\n"
    "                                \"snapshot\": \"http://user:pw@encoder/snap.jpg\",\n"
    "                                \"video\": \"https://restreamer/cam1\" } ] } ],\n"
    "    \"tls\": { \"cert\": \"cert.pem\", \"key\": \"key.pem\" } }\n"
    "  id is the module's device id (the key of its stored speed), unique across lines; address\n"
    "  is the camera's address on its line. Port 0 picks a free port. Without users only a\n"
    "  loopback address is accepted. A token hash is the SHA-256 of the token, e.g.\n"
    "  printf %s TOKEN | sha256sum. The Windows build offers no TLS: a configuration with \"tls\"\n"
    "  is refused there. A role is viewer (sees, stops), operator (the default) or admin (also\n"
    "  stores, names and removes presets, takes a camera over). Reserved presets are never\n"
    "  stored or named. The gateway fetches the snapshot (at most 4 MB, 3 s); the browser never\n"
    "  sees its URL.\n"
    "\n"
    "MQTT:\n"
    "  \"mqtt\": { \"url\": \"mqtt://broker:1883\", \"username\": \"gate\", \"password_file\": "
    "\"gate.pw\",\n"
    "            \"client_id\": \"ptzgate-site1\", \"topic\": \"ptzgate/site1\",\n"
    "            \"discovery_prefix\": \"homeassistant\" }\n"
    "  joins the broker, and keeps trying it (at most every 30 s) while it is away or refuses the\n"
    "  login. mqtts:// with \"ca\" (a PEM file) for TLS; \"password\" in place of the file.\n"
    "  TOPIC/status             \"online\", or \"offline\" after a stop and as the last will\n"
    "  TOPIC/camera/ID/state    the camera's state, retained JSON\n"
    "  TOPIC/camera/ID/command  the REST API's command words, {\"hold\": \"left\"} (the stop\n"
    "                           follows hold_ms after the last), {\"release\": true}\n"
    "  TOPIC/camera/ID/error    why a command was refused\n"
    "  MQTT is one operator to the lock. With discovery_prefix, Home Assistant finds each\n"
    "  camera as a device with a button per move (each press a hold) and a select of presets.\n"
    "  The Windows build offers no MQTT: a configuration with \"mqtt\" is refused there.\n"
    "\n"
    "ONVIF:\n"
    "  A camera with \"onvif\": {\"port\": 8001} (and its \"stream\": \"rtsp://...\", "
    "\"snapshot\":\n"
    "  \"http://...\") is an ONVIF device of its own at http://ADDRESS:8001/onvif/device_service:\n"
    "  Device, Media and PTZ (ContinuousMove, Stop, GetStatus, presets, home). The gateway's\n"
    "  { \"onvif\": { \"address\": \"192.0.2.5\", \"discovery\": true, \"default_timeout_ms\": "
    "10000,\n"
    "                \"strict_stop\": false,\n"
    "                \"users\": [ { \"name\": \"nvr\", \"password\": \"...\", \"role\": \"admin\" "
    "} ] } }\n"
    "  Without onvif users only a loopback address is accepted. Passwords are kept in the clear\n"
    "  (the digests need them): keep the file to its owner (chmod 600). SIGHUP takes new\n"
    "  onvif users at once, the rest of the devices' settings at the next start. Not on\n"
    "  Windows.\n"
    "\n"
    "Interface:\n"
    "  GET /                              the control page\n"
    "  GET /api/v1/cameras                every camera: state, speed, holder, last frame\n"
    "  POST /api/v1/cameras/ID/commands   {\"command\": \"left\"}: ptzhost's command words\n"
    "  GET|POST|PUT|DELETE /api/v1/cameras/ID/presets[/N]\n"
    "                                     list presets; store (POST), name (PUT), forget (DELETE)\n"
    "  POST /api/v1/cameras/ID/take       an admin takes the camera over\n"
    "  GET /api/v1/cameras/ID/snapshot    the camera's picture, fetched from its encoder\n"
    "  GET /api/v1/ws                     WebSocket: hold, release, take, command; frames, states\n"
    "  GET /metrics                       Prometheus text\n"
    "  A program sends Authorization: Bearer TOKEN; the page logs in for a session cookie.\n"
    "\n"
    "Output:\n"
    "  The first line, once connections are accepted, is \"listening on http://HOST:PORT/\".\n"
    "  Then one line per ONVIF device: \"onvif: camera ID at URL\".\n"
    "  SIGINT or SIGTERM stops every camera that moves, lets each line drain and exits 0.\n"
    "  SIGHUP rereads the configuration; a file that would be refused changes nothing, and\n"
    "  listen, tls, mqtt and the times (hold_ms and the like) take effect at the next start.\n"
    "  Each event is a line on standard error, with its priority when that is the journal.\n"
    "\n"
    "Exit status:\n"
    "  0 after a signal's orderly end, 1 on a failure, 2 for a bad command line, configuration\n"
    "  or device.\n";

struct Options {
  std::string config;
  std::string checkConfig;
  std::string stateDir;
  std::string module;
  bool waitForLines = false;
  bool help = false;
  bool version = false;
};

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    const auto eq = arg.find('=');
    const bool hasValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    if (hasValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto takeValue = [&](std::string& into) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = arg + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      if (value.empty()) {
        error = arg + " needs a value";
        return false;
      }
      into = value;
      return true;
    };
    if (arg == "--config") {
      if (!takeValue(options.config)) return false;
    } else if (arg == "--check-config") {
      if (!takeValue(options.checkConfig)) return false;
    } else if (arg == "--state-dir") {
      if (!takeValue(options.stateDir)) return false;
    } else if (arg == "--module") {
      if (!takeValue(options.module)) return false;
    } else if (arg == "--wait-for-lines" && !hasValue) {
      options.waitForLines = true;
    } else if ((arg == "--help" || arg == "-h") && !hasValue) {
      options.help = true;
    } else if (arg == "--version" && !hasValue) {
      options.version = true;
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  if (!options.help && !options.version && options.config.empty() && options.checkConfig.empty()) {
    error = "--config FILE is needed (see --help)";
    return false;
  }
  return true;
}

std::string absolute(const std::string& path, const std::string& base) {
  return ptztools::os::fromDirectory(path, base);
}

int fail(int status, const std::string& message) {
  ptzgate::logError(message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ptztools;
  // Before anything opens a file or starts a thread: the standard descriptors, SIGPIPE.
  os::prepareProcess();
  ptzgate::setUpLog();

  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) return fail(kExitUsage, error);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  const std::string startDir = os::currentDirectory();
  const Parsed<ModuleLocation> location =
      locateModule(absolute(options.module, startDir), "ptzgate");
  if (options.version) {
    printVersion("ptzgate");
    if (!location.ok()) return fail(kExitFailure, location.error);
    Module module(location.value.path);
    if (!module.ok()) return fail(kExitFailure, module.error());
    std::printf("module: %s\n", moduleSummary(module.description(), location.value).c_str());
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }

  if (!options.checkConfig.empty()) {
    const ptzgate::ConfigResult checked = ptzgate::readConfig(options.checkConfig);
    return checked.config ? 0 : fail(kExitUsage, checked.error);
  }
  // Paths in the file and on the command line are the caller's, not the state directory's.
  ptzgate::ConfigResult read = ptzgate::readConfig(options.config, startDir);
  if (!read.config) return fail(kExitUsage, read.error);
  ptzgate::Config config = *read.config;
#if PTZGATE_ONVIF
  if (const std::string shown = ptzgate::onvif::passwordsShown(options.config, config);
      !shown.empty())
    ptzgate::logWarning(shown);
#endif

#if PTZGATE_TLS
  std::unique_ptr<asio::ssl::context> tls;
  if (config.tls) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(absolute(config.tls->cert, startDir), ec);
    if (ec)
      return fail(kExitUsage,
                  options.config + ": tls.cert: " + config.tls->cert + ": " + ec.message());
    tls->use_private_key_file(absolute(config.tls->key, startDir), asio::ssl::context::pem, ec);
    if (ec)
      return fail(kExitUsage,
                  options.config + ": tls.key: " + config.tls->key + ": " + ec.message());
  }
  ptzgate::TlsContext* const tlsContext = tls.get();
#else
  ptzgate::TlsContext* const tlsContext = nullptr;  // the reader refuses "tls" here
#endif

  if (config.mqtt && !ptzgate::loadMqttPassword(*config.mqtt, startDir, error))
    return fail(kExitUsage, options.config + ": " + error);

  if (!location.ok()) return fail(kExitUsage, location.error);
  std::unique_ptr<Loop> loop;
  try {
    // First: every later thread (the module's tours) inherits the blocked signals.
    loop = std::make_unique<Loop>(kShutdownBound);
  } catch (const std::exception& e) {
    return fail(kExitFailure, e.what());
  }
  // Without its signals the gateway could not stop the cameras at its end: it does not start.
  if (!loop->error().empty()) return fail(kExitFailure, loop->error());
  Module module(location.value.path);
  if (!module.ok()) return fail(kExitUsage, module.error());

  if (!options.stateDir.empty()) {
    // The module keeps its settings in ini/ below the current directory.
    if (const std::string why = os::enterDirectory(options.stateDir); !why.empty())
      return fail(kExitUsage, "--state-dir " + options.stateDir + ": " + why);
  }

  // Each client is a descriptor: the limit would otherwise cap them below the server's bound.
  os::raiseOpenFileLimit();

  ptzgate::CameraService cameras(loop->io(), config, module);
  if (!cameras.start(options.waitForLines, error)) return fail(kExitUsage, error);
  ptzgate::Auth auth(config.users);
  ptzgate::Server server(loop->io(), cameras, auth, config.users.empty(), tlsContext);
  server.showPictures(config);
  if (!server.listen(config.host, config.port, error)) return fail(kExitUsage, error);
#if PTZGATE_ONVIF
  ptzgate::onvif::OnvifServer onvif(loop->io(), cameras, config);
  if (!onvif.start(error)) return fail(kExitUsage, error);
#endif
  // Should the exit be forced, every camera that may move still gets a plain stop, written last.
  loop->setLastResort([&cameras] { cameras.lastResort(); });
  // The broker hears "offline" once the cameras have their stops, before the HTTP clients go.
  std::function<void(std::function<void()>)> leaveBroker = [](std::function<void()> next) {
    next();
  };
#if PTZGATE_MQTT
  std::unique_ptr<ptzgate::MqttFrontEnd> mqtt;
  if (config.mqtt) {
    mqtt = std::make_unique<ptzgate::MqttFrontEnd>(loop->io(), cameras, *config.mqtt);
    if (!mqtt->start(error)) return fail(kExitUsage, options.config + ": " + error);
    leaveBroker = [&mqtt](std::function<void()> next) { mqtt->stop(std::move(next)); };
  }
#endif

  const auto endpoint = server.endpoint();
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  const std::string url = std::string(tlsContext ? "https" : "http") + "://" + host + ":" +
                          std::to_string(endpoint.port()) + "/";
  std::printf("listening on %s\n", url.c_str());
#if PTZGATE_ONVIF
  for (const uint64_t camera : cameras.cameras())
    if (const auto address = onvif.addressOf(camera))
      std::printf("onvif: camera %llu at %s\n", static_cast<unsigned long long>(camera),
                  address->c_str());
#endif
  std::fflush(stdout);

  ptzgate::ServiceLife life(loop->io(), cameras);
  life.started(url);
  // The state directory is the current one by now: the file is found again from the start's.
  ptzgate::Running running{absolute(options.config, startDir), startDir, config, cameras, auth,
                           server, life, {}};
#if PTZGATE_ONVIF
  running.setOnvifUsers = [&](const std::vector<ptzgate::OnvifUserConfig>& users) {
    onvif.setUsers(users);
  };
#endif
  loop->onReread([&] { ptzgate::reload(running); });
  // The ONVIF devices close with the other front ends, after the cameras have been stopped; their
  // Byes go out as they close.
  const auto closeFrontEnds = [&] {
    server.close([&] {
#if PTZGATE_ONVIF
      onvif.close([&] { loop->stop(); });
#else
      loop->stop();
#endif
    });
  };
  loop->onInterrupt([&](int signal) {
    loop->onReread(nullptr);
    life.stopping(signal);
    cameras.shutdown([&] { leaveBroker(closeFrontEnds); });
  });
  loop->run();
  loop->setLastResort(nullptr);
  life.stopped();
  return 0;
}
