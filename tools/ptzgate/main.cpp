// ptzgate: every camera on every serial line, for browsers and programs over HTTP and WebSocket.
#if PTZGATE_TLS
#include <boost/asio/ssl/context.hpp>
#endif
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/arguments.h"
#include "core/core.h"
#include "core/module_location.h"
#include "core/os.h"
#include "core/program.h"
#include "core/session.h"
#include "ptzgate/auth.h"
#include "ptzgate/camera_service.h"
#include "ptzgate/config.h"
#include "ptzgate/credentials.h"
#include "ptzgate/file_trust.h"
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

using namespace ptztools;

// The end after a signal: each touring camera's tour stop (the module waits up to about a second
// for its thread), the stops, each line's waiting frames and the clients' goodbye. A second
// signal within this bound lets it finish; past it the exit is forced, with the last resort.
constexpr std::chrono::milliseconds kShutdownBound(5000);

// The --help text, printed to standard output by answer(). It is not derived from parse(), so an
// option added there needs its line here too; -h is accepted as a short form though only --help is
// listed.
const char* kUsage =
    "Usage: ptzgate --config FILE [--state-dir DIR] [--module FILE] [--wait-for-lines]\n"
    "       ptzgate --new-token\n"
    "Serves every camera of every serial line to browsers and programs over HTTP and WebSocket.\n"
    "Each camera is a driver object of the module; every frame on a line is the module's.\n"
    "\n"
    "Options:\n"
    "  --config FILE      the configuration (JSON): listen, hold_ms, users, lines, tls, mqtt\n"
    "  --check-config FILE\n"
    "                     only check FILE as a start or a reload would: exit 0 and nothing\n"
    "                     said when it is good, else FILE:LINE:COLUMN, the fault and exit 2\n"
    "  --state-dir DIR    where ini/PTZ.ini and presets.json are kept (default: the current\n"
    "                     directory, which root must not use: give it); no other user may own\n"
    "                     or write it\n"
    "  --module FILE      the driver module (default: the one installed with ptzgate)\n"
    "  --wait-for-lines   start even when a line cannot be opened, and keep trying it\n"
    "  --new-token        print a new random token and the hash that goes in \"users\"\n"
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
    "  printf %s TOKEN | sha256sum; ptzgate --new-token makes both. A common password, or a\n"
    "  token that two users share, is refused. The Windows build offers no TLS: a configuration\n"
    "  with \"tls\" is refused there. A role is viewer (sees, stops), operator (the default)\n"
    "  or admin (also stores, names and removes presets, takes a camera over). Reserved presets\n"
    "  are never stored or named. The gateway fetches the snapshot (at most 4 MB, 3 s); the\n"
    "  browser never sees its URL.\n"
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
    "  onvif users at once, the rest of the devices' settings at the next start.\n"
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
    "  SIGINT or SIGTERM stops every camera that moves, lets each line drain and exits 0; a\n"
    "  camera whose line took no stop within a few seconds is named, and the exit is 1.\n"
    "  SIGTSTP or SIGTTIN stops every camera before the gateway is suspended.\n"
    "  SIGHUP rereads the configuration; a file that would be refused changes nothing, and\n"
    "  listen, tls, mqtt and the times (hold_ms and the like) take effect at the next start.\n"
    "  Each event is a line on standard error, with its priority when that is the journal.\n"
    "\n"
    "Exit status:\n"
    "  0 after a signal's orderly end, 1 on a failure, 2 for a bad command line, configuration\n"
    "  or device.\n";

// What the command line asked for. An empty string means the option was not given, which is why
// parse() refuses an empty value for a path option. The paths stay as typed, so a relative one
// holds only until start() enters the state directory.
struct Options {
  std::string config;
  std::string checkConfig;
  std::string stateDir;
  std::string module;
  bool waitForLines = false;
  bool newToken = false;
  bool help = false;
  bool version = false;
};

// Scans the arguments into Options and leaves the verdict to the end: faults gather in the
// scanner, and only a scan without one is checked for a missing --config.
Parsed<Options> parse(int argc, char** argv) {
  // Before the first line of the log: whether standard error is the journal.
  ptzgate::setUpLog();
  Parsed<Options> result;
  Options& o = result.value;
  ArgumentScanner args(argc, argv);
  // A path option's value, which may not be empty.
  auto path = [&args](std::string& into) {
    into = args.value();
    // An error that value() has left in the scanner stands; only an empty value without one, as in
    // --config "", gets this message.
    if (args.error().empty() && into.empty()) args.fail("option " + args.word() + " needs a value");
  };
  for (auto kind = args.next(); kind != ArgumentScanner::Kind::End; kind = args.next()) {
    if (kind == ArgumentScanner::Kind::Operand) {
      args.fail("unknown option " + quoted(args.word()) + " (see --help)");
    } else if (args.is("--config")) {
      path(o.config);
    } else if (args.is("--check-config")) {
      path(o.checkConfig);
    } else if (args.is("--state-dir")) {
      path(o.stateDir);
    } else if (args.is("--module")) {
      path(o.module);
    } else if (!args.flag("--wait-for-lines", o.waitForLines) &&
               !args.flag("--new-token", o.newToken) &&
               !args.flag("-h", "--help", o.help) && !args.flag("--version", o.version)) {
      // The chain above ends at the first flag() that reports a match, so this line is reached
      // only when no path option and no flag fitted the word.
      args.fail("unknown option " + quoted(args.word()) + " (see --help)");
    }
  }
  result.error = args.error();
  if (result.ok() && !o.help && !o.version && !o.newToken && o.config.empty() &&
      o.checkConfig.empty())
    result.error = "--config FILE is needed (see --help)";
  return result;
}

std::string absolute(const std::string& path, const std::string& base) {
  return os::fromDirectory(path, base);
}

// Handles the requests that end without a camera service and returns their exit status; nothing
// means that the gateway is to start. The order of the tests decides between combined options:
// --new-token with --version makes a token, and --help wins over both.
std::optional<int> answer(const Options& options) {
  if (options.help) {
    std::fputs(kUsage, stdout);
    return answered("ptzgate");
  }
  if (options.newToken) {
    const ptzgate::NewToken fresh = ptzgate::newToken();
    // newToken() reports failure as an empty token; stopping here keeps an unusable pair from
    // being printed as if it could go in the configuration.
    if (fresh.token.empty()) {
      ptzgate::logError("the system's random generator failed");
      return kExitFailure;
    }
    std::printf("token: %s\nhash:  %s\n", fresh.token.c_str(), fresh.hash.c_str());
    return answered("ptzgate");
  }
  if (options.version)
    return reportVersion("ptzgate", absolute(options.module, os::currentDirectory()));
  if (!options.checkConfig.empty()) {
    const ptzgate::ConfigResult checked = ptzgate::readConfig(options.checkConfig);
    if (checked.config) return kExitOk;
    ptzgate::logError(checked.error);
    return kExitUsage;
  }
  return std::nullopt;
}

// The gateway on the loop: the module, the camera service over the lines, the server, and the
// service's life (systemd, the rereads, the orderly end).
class GateRun : public Run {
 public:
  // Only stores the references, so the loop and the options must outlive the run; start() does the
  // work that can fail.
  GateRun(Loop& loop, const Options& options) : loop_(loop), options_(options) {}

  // Empty once it serves; else the exit status, the reason logged.
  std::optional<int> start();
  // The exit status once the gateway has ended. It uses cameras_ and life_ without a test, so it
  // needs a start() that succeeded. The last resort is dropped first, as its handler points into
  // this object. A camera that may still be moving is named in the log and turns success into
  // failure.
  int status() override {
    loop_.setLastResort(nullptr);
    const std::vector<std::string> moving = cameras_->mayStillMove();
    for (const std::string& camera : moving)
      ptzgate::logError(camera + " may still be moving: its line took no stop");
    life_->stopped();
    return moving.empty() ? kExitOk : kExitFailure;
  }

 private:
  // Logs the reason and hands back the status, so that start() can end in one statement at each
  // fault.
  static int fail(int status, const std::string& why) {
    ptzgate::logError(why);
    return status;
  }
  // The TLS context the configuration names; false (having logged why) when it cannot be made.
  bool makeTls(const std::string& startDir);
  // The end after the cameras' stops: the broker hears "offline", then the HTTP clients and the
  // ONVIF devices (their Byes go out as they close) go, then the loop.
  void leaveBroker(std::function<void()> next);
  void closeFrontEnds();

  // Members are destroyed in reverse order, and the order below relies on it: running_, built on
  // the service, the users, the server and life_, goes first, then the front ends before the
  // cameras_ they use, and cameras_ before module_. A new member belongs after whatever it refers
  // to.
  Loop& loop_;
  const Options& options_;
  ptzgate::Config config_;
#if PTZGATE_TLS
  std::unique_ptr<asio::ssl::context> tls_;
#endif
  // Points at tls_ once both files are loaded; while it is null the gateway speaks plain HTTP, and
  // start() picks the URL's scheme by it.
  ptzgate::TlsContext* tlsContext_ = nullptr;  // without TLS (Windows) the reader refuses "tls"
  std::unique_ptr<Module> module_;
  std::unique_ptr<ptzgate::CameraService> cameras_;
  std::unique_ptr<ptzgate::Auth> auth_;
  std::unique_ptr<ptzgate::Server> server_;
#if PTZGATE_ONVIF
  std::unique_ptr<ptzgate::onvif::OnvifServer> onvif_;
#endif
#if PTZGATE_MQTT
  std::unique_ptr<ptzgate::MqttFrontEnd> mqtt_;
#endif
  std::unique_ptr<ptzgate::ServiceLife> life_;
  std::unique_ptr<ptzgate::Running> running_;
};

// Returns true without touching tlsContext_ when the configuration has no tls section. Otherwise
// the context is filled here, before start() enters the state directory, and both files are found
// relative to startDir.
bool GateRun::makeTls(const std::string& startDir) {
#if PTZGATE_TLS
  if (!config_.tls) return true;
  tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  // The excluded versions leave TLS 1.2 as the oldest a client can use.
  tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  tls_->use_certificate_chain_file(absolute(config_.tls->cert, startDir), ec);
  if (ec) {
    ptzgate::logError(options_.config + ": tls.cert: " + config_.tls->cert + ": " + ec.message());
    return false;
  }
  // With the certificate already in the context, OpenSSL compares the key with it here, so a pair
  // that does not match ends as a tls.key error; loaded the other way round, the mismatch would
  // drop the key instead.
  tls_->use_private_key_file(absolute(config_.tls->key, startDir), asio::ssl::context::pem, ec);
  if (ec) {
    ptzgate::logError(options_.config + ": tls.key: " + config_.tls->key + ": " + ec.message());
    return false;
  }
  tlsContext_ = tls_.get();
#else
  (void)startDir;
#endif
  return true;
}

// Builds the gateway from the bottom up, and the order matters. The configuration, the TLS files,
// the broker's password and the module are taken while the current directory is still the
// caller's; then the state directory is entered and checked, the cameras start, and the front ends
// open on top of them. The handlers for rereads, suspension and the end come last, once everything
// they use exists.
std::optional<int> GateRun::start() {
  const std::string startDir = os::currentDirectory();
  const Parsed<ModuleLocation> location =
      locateModule(absolute(options_.module, startDir), "ptzgate");
  // Paths in the file and on the command line are the caller's, not the state directory's.
  ptzgate::ConfigResult read = ptzgate::readConfig(options_.config, startDir);
  if (!read.config) return fail(kExitUsage, read.error);
  config_ = *read.config;
  if (const std::string mode = ptzgate::readableByOthers(options_.config); !mode.empty())
    ptzgate::logWarning(options_.config + " can be read by other users (" + mode +
                        "): they learn the token hashes and the cameras (" + ptzgate::kOwnerOnlyAdvice + ")");
  // As root, the current directory is wherever the caller happened to be: a folder someone else
  // may write would let them point the speed store at any file.
  if (options_.stateDir.empty() && ptzgate::runsAsAdministrator())
    return fail(kExitUsage,
                "running as root: give --state-dir DIR (a folder of root's own for ini/PTZ.ini); "
                "the current directory is not used by default");
#if PTZGATE_ONVIF
  if (const std::string shown = ptzgate::onvif::passwordsShown(options_.config, config_);
      !shown.empty())
    ptzgate::logWarning(shown);
#endif
  // makeTls() has logged the reason itself, hence no fail() here.
  if (!makeTls(startDir)) return kExitUsage;
  std::string error;
  if (config_.mqtt && !ptzgate::loadMqttPassword(*config_.mqtt, startDir, error))
    return fail(kExitUsage, options_.config + ": " + error);
  // The module's location was worked out at the top but is judged only now, so a fault in the
  // configuration is reported before a missing module.
  if (!location.ok()) return fail(kExitUsage, location.error);
  module_ = std::make_unique<Module>(location.value.path);
  if (!module_->ok()) return fail(kExitUsage, module_->error());

  if (!options_.stateDir.empty()) {
    // The module keeps its settings in ini/ below the current directory.
    if (const std::string why = os::enterDirectory(options_.stateDir); !why.empty())
      return fail(kExitUsage, "--state-dir " + options_.stateDir + ": " + why);
  }
  const std::string stateDir = options_.stateDir.empty() ? startDir : options_.stateDir;
  // Each pair is the folder as it is checked and as a message names it. With --state-dir /srv/ptz
  // the second is checked as "ini", relative to the directory now entered, and shown as
  // /srv/ptz/ini.
  const std::pair<const char*, std::string> folders[] = {
      {".", stateDir}, {"ini", os::fromDirectory("ini", stateDir)}};
  for (const auto& [folder, shown] : folders) {
    if (const std::string why = ptzgate::untrustedFolder(folder); !why.empty())
      return fail(kExitUsage, "state folder " + shown + " " + why +
                                  ": another user could point the speed store at any file");
  }

  // Each client is a descriptor: the limit would otherwise cap them below the server's bound.
  os::raiseOpenFileLimit();

  cameras_ = std::make_unique<ptzgate::CameraService>(loop_.io(), config_, *module_);
  if (!cameras_->start(options_.waitForLines, error)) return fail(kExitUsage, error);
  auth_ = std::make_unique<ptzgate::Auth>(config_.users);
  server_ = std::make_unique<ptzgate::Server>(loop_.io(), *cameras_, *auth_, config_.users.empty(),
                                              tlsContext_);
  server_->showPictures(config_);
  if (!server_->listen(config_.host, config_.port, error)) return fail(kExitUsage, error);
#if PTZGATE_ONVIF
  onvif_ = std::make_unique<ptzgate::onvif::OnvifServer>(loop_.io(), *cameras_, config_);
  if (!onvif_->start(error)) return fail(kExitUsage, error);
#endif
  // Should the exit be forced, every camera that may move still gets a plain stop, written last.
  loop_.setLastResort([this] { cameras_->lastResort(); });
#if PTZGATE_MQTT
  // Without an mqtt section mqtt_ stays null, which leaveBroker() takes as nobody to say goodbye
  // to.
  if (config_.mqtt) {
    mqtt_ = std::make_unique<ptzgate::MqttFrontEnd>(loop_.io(), *cameras_, *config_.mqtt);
    if (!mqtt_->start(error)) return fail(kExitUsage, options_.config + ": " + error);
  }
#endif

  const auto endpoint = server_->endpoint();
  const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                      : endpoint.address().to_string();
  const std::string url = std::string(tlsContext_ ? "https" : "http") + "://" + host + ":" +
                          std::to_string(endpoint.port()) + "/";
  std::printf("listening on %s\n", url.c_str());
#if PTZGATE_ONVIF
  for (const uint64_t camera : cameras_->cameras())
    if (const auto address = onvif_->addressOf(camera))
      std::printf("onvif: camera %llu at %s\n", static_cast<unsigned long long>(camera),
                  address->c_str());
#endif
  // Into a pipe standard output is fully buffered, so without the flush a program waiting for the
  // listening line might not see it while the gateway runs.
  std::fflush(stdout);

  life_ = std::make_unique<ptzgate::ServiceLife>(loop_.io(), *cameras_);
  life_->started(url);
  // The state directory is the current one by now: the file is found again from the start's.
  running_.reset(new ptzgate::Running{absolute(options_.config, startDir),
                                      startDir,
                                      config_,
                                      *cameras_,
                                      *auth_,
                                      *server_,
                                      *life_,
                                      {}});
#if PTZGATE_ONVIF
  // The empty {} above is filled here, since onvif_ is known only to this class; in a build
  // without ONVIF it stays empty.
  running_->setOnvifUsers = [this](const std::vector<ptzgate::OnvifUserConfig>& users) {
    onvif_->setUsers(users);
  };
#endif
  // Set after running_ exists, since the handler dereferences it.
  loop_.onReread([this] { ptzgate::reload(*running_); });
  // Suspended (Ctrl-Z, a background read of the terminal): no deadman runs while stopped, so
  // every camera gets its stop first; after SIGCONT the gateway goes on.
  loop_.onSuspend([this](const Loop::Suspend& suspend) { cameras_->stopEverything(suspend); });
  // The orderly end is a chain of callbacks, each started when the one before reports that it is
  // done: the cameras' stops, the broker, the HTTP clients, the ONVIF devices, the loop. Rereads
  // are turned off first so that no new configuration reaches lines that are being shut down. With
  // the cameras at the head, a slow goodbye cannot hold up a stop.
  loop_.onInterrupt([this](int signal) {
    loop_.onReread(nullptr);
    life_->stopping(signal);
    cameras_->shutdown([this] { leaveBroker([this] { closeFrontEnds(); }); });
  });
  return std::nullopt;
}

// `next` goes to mqtt_->stop() when the broker's front end exists, and is otherwise called at
// once. A change here must keep both ways leading to `next`, or the shutdown never reaches
// loop_.stop().
void GateRun::leaveBroker(std::function<void()> next) {
#if PTZGATE_MQTT
  if (mqtt_) return mqtt_->stop(std::move(next));
#endif
  next();
}

// The loop is stopped inside the last callback because the closing itself runs on it; stopping it
// right after server_->close() could cut off goodbyes still on their way.
void GateRun::closeFrontEnds() {
  server_->close([this] {
#if PTZGATE_ONVIF
    onvif_->close([this] { loop_.stop(); });
#else
    loop_.stop();
#endif
  });
}

// On failure the message is left empty because start() has already logged the reason; on success
// the started run is handed over to the caller, which gets its exit status from status().
Built build(Loop& loop, const Options& options) {
  auto run = std::make_unique<GateRun>(loop, options);
  if (const std::optional<int> failed = run->start()) return Built::failure(*failed, "");
  return {std::move(run), kExitOk, ""};
}

// What runTool() gets of this program: its name, the bound on the end after a signal, and the
// three steps. A request that is answered without serving belongs in answer(), anything that needs
// a camera in GateRun.
constexpr Tool<Options> kTool = {"ptzgate", kShutdownBound, parse, answer, build};

}  // namespace

int main(int argc, char** argv) { return runTool(kTool, argc, argv); }
