// ptzgate: every camera on every serial line, for browsers and programs over HTTP and WebSocket.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/version.h"
#include "ptzgate/auth.h"
#include "ptzgate/config.h"
#include "ptzgate/gateway.h"
#include "ptzgate/host_adapter.h"
#include "ptzgate/server.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The end after a signal: each touring camera's tour stop (the module waits up to about a second
// for its thread), the stops, and each line's waiting frames. A second signal within this
// bound lets it finish; one after it, or a third, forces the exit.
constexpr std::chrono::milliseconds kShutdownBound(5000);

const char* kUsage =
    "Usage: ptzgate --config FILE [--state-dir DIR] [--module FILE] [--wait-for-lines]\n"
    "Serves every camera of every serial line to browsers and programs over HTTP and WebSocket.\n"
    "Each camera is a driver object of the module; every frame on a line is the module's.\n"
    "\n"
    "Options:\n"
    "  --config FILE      the configuration (JSON): listen, hold_ms, users, lines, tls\n"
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
    "  printf %s TOKEN | sha256sum.\n"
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
    "\n"
    "Exit status:\n"
    "  0 after a signal's orderly end, 1 on a failure, 2 for a bad command line, configuration\n"
    "  or device.\n";

struct Options {
  std::string config;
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
  if (!options.help && !options.version && options.config.empty()) {
    error = "--config FILE is needed (see --help)";
    return false;
  }
  return true;
}

// A closed standard descriptor would be handed to the next open: the configuration or a serial
// line would then receive what is printed.
void keepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        ::close(null);
      }
    }
  }
}

std::string absolute(const std::string& path, const std::string& base) {
  return path.empty() || path.front() == '/' ? path : base + "/" + path;
}

std::string currentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "ptzgate: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  keepStandardDescriptors();
  // A client or a reader of standard output that goes away is an error value, not our end.
  signal(SIGPIPE, SIG_IGN);

  Options options;
  std::string error;
  if (!parseOptions(argc, argv, options, error)) return fail(kExitUsage, error);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  if (options.version) {
    ptztools::printVersion("ptzgate");
    try {
      ptzgate::HostModule module(options.module);
      std::printf("module: %s (%s)\n", module.description().c_str(), module.path().c_str());
    } catch (const std::exception& e) {
      return fail(kExitFailure, e.what());
    }
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }

  const std::string startDir = currentDirectory();
  ptzgate::ConfigResult read = ptzgate::readConfig(options.config);
  if (!read.config) return fail(kExitUsage, read.error);
  ptzgate::Config config = *read.config;
  if (const std::string problem = ptzgate::listenProblem(config); !problem.empty())
    return fail(kExitUsage, options.config + ": " + problem);
  // Paths in the file and on the command line are the caller's, not the state directory's.
  for (ptzgate::LineConfig& line : config.lines) line.device = absolute(line.device, startDir);

  std::unique_ptr<boost::asio::ssl::context> tls;
  if (config.tls) {
    tls = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    tls->set_options(boost::asio::ssl::context::default_workarounds |
                     boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                     boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(absolute(config.tls->cert, startDir), ec);
    if (ec)
      return fail(kExitUsage,
                  options.config + ": tls.cert: " + config.tls->cert + ": " + ec.message());
    tls->use_private_key_file(absolute(config.tls->key, startDir), boost::asio::ssl::context::pem,
                              ec);
    if (ec)
      return fail(kExitUsage,
                  options.config + ": tls.key: " + config.tls->key + ": " + ec.message());
  }

  std::unique_ptr<ptzgate::HostModule> module;
  try {
    module = std::make_unique<ptzgate::HostModule>(absolute(options.module, startDir));
  } catch (const std::exception& e) {
    return fail(kExitUsage, e.what());
  }

  if (!options.stateDir.empty()) {
    // The module keeps its settings in ini/ below the current directory.
    const int dir = ::open(options.stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fchdir(dir) != 0) {
      const std::string why = strerror(errno);
      if (dir >= 0) ::close(dir);
      return fail(kExitUsage, "--state-dir " + options.stateDir + ": " + why);
    }
    ::close(dir);
  }

  boost::asio::io_context io;
  ptzgate::Gateway gateway(io, config, *module);
  if (!gateway.start(options.waitForLines, error)) return fail(kExitUsage, error);
  ptzgate::Auth auth(config.users);
  ptzgate::Server server(io, gateway, auth, config.users.empty(), tls.get());
  if (!server.listen(config.host, config.port, error)) return fail(kExitUsage, error);

  const auto endpoint = server.endpoint();
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  std::printf("listening on %s://%s:%u/\n", tls ? "https" : "http", host.c_str(),
              static_cast<unsigned>(endpoint.port()));
  std::fflush(stdout);

  int status = 0;
  int signals = 0;
  auto boundPassed = std::chrono::steady_clock::time_point::max();
  boost::asio::signal_set signalSet(io, SIGINT, SIGTERM, SIGHUP);
  std::function<void(const boost::system::error_code&, int)> onSignal =
      [&](const boost::system::error_code& ec, int sig) {
        if (ec) return;
        // Armed again first: the end below may cancel it, and must then find it armed.
        signalSet.async_wait(onSignal);
        ++signals;
        if (signals == 1) {
          boundPassed = std::chrono::steady_clock::now() + kShutdownBound;
          gateway.shutdown(kShutdownBound, [&](bool drained) {
            if (!drained) {
              std::fprintf(stderr, "ptzgate: a line did not drain within %lld ms\n",
                           static_cast<long long>(kShutdownBound.count()));
              status = kExitFailure;
            }
            server.close();
            signalSet.cancel();
          });
        } else if (signals >= 3 || std::chrono::steady_clock::now() >= boundPassed) {
          // Signals come in pairs (timeout, a terminal's Ctrl-C); only one past the bound or a
          // third forces the end, and even then every camera that may move gets a plain stop.
          gateway.emergencyStops();
          _exit(128 + sig);
        }
      };
  signalSet.async_wait(onSignal);
  io.run();
  return status;
}
