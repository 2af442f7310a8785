// ptzgate: every camera on every serial line, for browsers and programs over HTTP and WebSocket.
#if PTZGATE_TLS
#include <boost/asio/ssl/context.hpp>
#endif
#include <chrono>
#include <cstdio>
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
    "  --config FILE      the configuration (JSON): listen, hold_ms, users, lines, tls\n"
    "  --check-config FILE\n"
    "                     only check FILE as a start or a reload would: exit 0 and nothing\n"
    "                     said when it is good, else FILE:LINE:COLUMN, the fault and exit 2\n"
    "  --state-dir DIR    where the module keeps ini/PTZ.ini (default: the current directory)\n"
    "  --module FILE      the driver module (default: the one installed with ptzgate)\n"
    "  --wait-for-lines   start even when a line cannot be opened, and keep trying it\n"
    "  --help             this text\n"
    "  --version          the version and the module\n"
    "\n"
    "Configuration:\n"
    "  { \"listen\": \"127.0.0.1:8080\", \"hold_ms\": 500,\n"
    "    \"users\": [ { \"name\": \"ops\", \"token\": \"sha256:<hex of the token>\" } ],\n"
    "    \"lines\": [ { \"device\": \"/dev/ttyUSB0\",\n"
    "                 \"cameras\": [ { \"id\": 1, \"address\": 1, \"name\": \"north-gate\" } ] } "
    "],\n"
    "    \"tls\": { \"cert\": \"cert.pem\", \"key\": \"key.pem\" } }\n"
    "  id is the module's device id (the key of its stored speed), unique across lines; address\n"
    "  is the camera's address on its line. Port 0 picks a free port. Without users only a\n"
    "  loopback address is accepted. A token hash is the SHA-256 of the token, e.g.\n"
    "  printf %s TOKEN | sha256sum. The Windows build offers no TLS: a configuration with \"tls\"\n"
    "  is refused there.\n"
    "\n"
    "Interface:\n"
    "  GET /                              the control page\n"
    "  GET /api/v1/cameras                every camera: state, speed, holder, last frame\n"
    "  POST /api/v1/cameras/ID/commands   {\"command\": \"left\"}: ptzhost's command words\n"
    "  GET /api/v1/ws                     WebSocket: hold, release, command; frames and states\n"
    "  GET /metrics                       Prometheus text\n"
    "  A program sends Authorization: Bearer TOKEN; the page logs in for a session cookie.\n"
    "\n"
    "Output:\n"
    "  The first line, once connections are accepted, is \"listening on http://HOST:PORT/\".\n"
    "  SIGINT or SIGTERM stops every camera that moves, lets each line drain and exits 0.\n"
    "  SIGHUP rereads the configuration; a file that would be refused changes nothing.\n"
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
  if (!server.listen(config.host, config.port, error)) return fail(kExitUsage, error);
  // Should the exit be forced, every camera that may move still gets a plain stop, written last.
  loop->setLastResort([&cameras] { cameras.lastResort(); });

  const auto endpoint = server.endpoint();
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  const std::string url = std::string(tlsContext ? "https" : "http") + "://" + host + ":" +
                          std::to_string(endpoint.port()) + "/";
  std::printf("listening on %s\n", url.c_str());
  std::fflush(stdout);

  ptzgate::ServiceLife life(loop->io(), cameras);
  life.started(url);
  ptzgate::Running running{options.config, startDir, config, cameras, auth, server, life};
  loop->onReread([&] { ptzgate::reload(running); });
  loop->onInterrupt([&](int signal) {
    loop->onReread(nullptr);
    life.stopping(signal);
    cameras.shutdown([&] { server.close([&] { loop->stop(); }); });
  });
  loop->run();
  loop->setLastResort(nullptr);
  life.stopped();
  return 0;
}
