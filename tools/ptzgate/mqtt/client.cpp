#include "ptzgate/mqtt/client.h"

#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ptzgate {
namespace {

void initLibrary() {
  // Once per process, before the first object; what it sets up stays until the exit.
  static const int once = mosquitto_lib_init();
  (void)once;
}

// Without a CA file the broker's certificate is checked against the system's CAs.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

int tlsSet(struct mosquitto* mosq, const MqttConfig& config) {
  return mosquitto_tls_set(mosq, config.ca.empty() ? nullptr : config.ca.c_str(),
                           config.ca.empty() ? kSystemCaPath : nullptr, nullptr, nullptr, nullptr);
}

// The library's sentences as the end of one of ours: "Connection Refused: not authorised".
std::string reason(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string problem(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : reason(mosquitto_strerror(rc));
}

}  // namespace

MqttClient::MqttClient(asio::io_context& io, const MqttConfig& config, Retained will, Events events)
    : io_(io),
      config_(config),
      will_(std::move(will)),
      events_(std::move(events)),
      resolver_(io),
      socket_(io),
      keepalive_(io),
      retry_(io),
      bound_(io) {}

MqttClient::~MqttClient() {
  stopping_ = true;
  closeConnection();
}

std::string MqttClient::where() const {
  const bool v6 = config_.host.find(':') != std::string::npos;
  return (v6 ? "[" + config_.host + "]" : config_.host) + ":" + std::to_string(config_.port);
}

std::chrono::seconds MqttClient::retryDelay(unsigned failures) {
  if (failures >= 5) return kLongestRetry;
  return std::min(kLongestRetry, std::chrono::seconds(1 << failures));
}

void MqttClient::log(Priority priority, const std::string& line) {
  ptzgate::log(priority, "mqtt: " + line);
}

bool MqttClient::start(std::string& error) {
  initLibrary();
  if (config_.tls) {
    // The library opens the CA file as it is given; a wrong path is the configuration's fault
    // and no retry mends it.
    struct mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
    const int rc = probe == nullptr ? MOSQ_ERR_NOMEM : tlsSet(probe, config_);
    if (probe != nullptr) mosquitto_destroy(probe);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = "mqtt.ca: " + (config_.ca.empty() ? std::string(kSystemCaPath) : config_.ca) +
              ": cannot be used (" + problem(rc) + ")";
      return false;
    }
  }
  attempt();
  return true;
}

void MqttClient::attempt() {
  if (stopping_) return;
  const uint64_t generation = ++generation_;
  // The name is looked up on Asio's resolver thread, so that a slow name server holds nothing.
  resolver_.async_resolve(config_.host, std::to_string(config_.port),
                          [this, generation](const boost::system::error_code& ec,
                                             const asio::ip::tcp::resolver::results_type& results) {
                            if (ec == asio::error::operation_aborted || generation != generation_)
                              return;
                            resolved(ec, results);
                          });
}

void MqttClient::resolved(const boost::system::error_code& ec,
                          const asio::ip::tcp::resolver::results_type& results) {
  if (stopping_) return;
  if (ec || results.empty()) {
    failed("cannot find " + config_.host + ": " + (ec ? ec.message() : "no address"));
    return;
  }
  // A name may stand for several addresses ("localhost": ::1 and 127.0.0.1) of which the
  // broker listens on some: each is tried in turn before the attempt counts as failed.
  addresses_.clear();
  for (const auto& entry : results) addresses_.push_back(entry.endpoint().address().to_string());
  nextAddress_ = 0;
  connectTo();
}

void MqttClient::connectTo() {
  answered_ = false;
  mosq_ = mosquitto_new(config_.clientId.c_str(), true, this);
  if (mosq_ == nullptr) {
    failed("out of memory");
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // A command is one small packet that should reach the line at once, not wait for more.
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
  mosquitto_publish_callback_set(mosq_, &MqttClient::onPublish);
  mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
  mosquitto_log_callback_set(mosq_, &MqttClient::onLog);
  libraryError_.clear();
  if (!config_.username.empty())
    mosquitto_username_pw_set(mosq_, config_.username.c_str(),
                              config_.password.empty() ? nullptr : config_.password.c_str());
  mosquitto_will_set(mosq_, will_.topic.c_str(), static_cast<int>(will_.payload.size()),
                     will_.payload.data(), 1, true);
  std::string host = addresses_[nextAddress_++];
  if (config_.tls) {
    tlsSet(mosq_, config_);
    // The certificate must name the broker as the configuration does, so the library is given
    // the name (looked up once more by it, just after the lookup above) and tries each address.
    host = config_.host;
    nextAddress_ = addresses_.size();
  }
  inLibrary_ = true;
  const int rc = mosquitto_connect_async(mosq_, host.c_str(), config_.port, kKeepaliveSeconds);
  inLibrary_ = false;
  runDeferred();
  if (rc != MOSQ_ERR_SUCCESS) {
    failed(where() + ": " + problem(rc));
    return;
  }
  const uint64_t generation = generation_;
  bound_.expires_after(kConnectBound);
  bound_.async_wait([this, generation](const boost::system::error_code& ec) {
    if (ec || generation != generation_ || connected_) return;
    failed(where() + ": no answer from the broker within " + std::to_string(kConnectBound.count()) +
           "s");
  });
  tick();
  watch();
}

void MqttClient::tick() {
  const uint64_t generation = generation_;
  keepalive_.expires_after(std::chrono::seconds(1));
  keepalive_.async_wait([this, generation](const boost::system::error_code& ec) {
    if (ec || generation != generation_ || mosq_ == nullptr) return;
    // Pings the broker when the line has been quiet, and notices a broker that stopped
    // answering them.
    call([this] { return mosquitto_loop_misc(mosq_); });
    if (generation == generation_) tick();
  });
}

// Every call into the library that may run its callbacks goes through here: a callback may end
// the connection, and the object must outlive the call that runs it.
void MqttClient::call(const std::function<int()>& action) {
  if (mosq_ == nullptr) return;
  const uint64_t generation = generation_;
  inLibrary_ = true;
  const int rc = action();
  inLibrary_ = false;
  runDeferred();
  if (generation != generation_) return;  // a callback or an event ended this connection
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    // A TLS failure's reason ("certificate verify failed") is only in the library's log.
    failed(where() + ": " + problem(rc),
           rc == MOSQ_ERR_TLS && !libraryError_.empty() ? " (" + libraryError_ + ")" : "");
    return;
  }
  if (mosquitto_socket(mosq_) < 0) {
    failed(where() + ": the connection was closed");
    return;
  }
  watch();
}

void MqttClient::deliver(std::function<void()> event) {
  if (inLibrary_)
    deferred_.push_back(std::move(event));
  else
    event();
}

void MqttClient::runDeferred() {
  while (!deferred_.empty()) {
    std::vector<std::function<void()>> events;
    events.swap(deferred_);
    for (const auto& event : events) event();
  }
}

void MqttClient::watch() {
  if (mosq_ == nullptr) return;
  const int fd = mosquitto_socket(mosq_);
  if (fd < 0) return;
  if (!socket_.is_open()) {
    boost::system::error_code ec;
    socket_.assign(fd, ec);
    if (ec) {
      failed(where() + ": " + ec.message());
      return;
    }
  }
  const uint64_t generation = generation_;
  if (!reading_) {
    reading_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this, generation](const boost::system::error_code& ec) {
                         if (ec == asio::error::operation_aborted || generation != generation_)
                           return;
                         reading_ = false;
                         if (!ec) readable();
                       });
  }
  if (!writing_ && mosquitto_want_write(mosq_)) {
    writing_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                       [this, generation](const boost::system::error_code& ec) {
                         if (ec == asio::error::operation_aborted || generation != generation_)
                           return;
                         writing_ = false;
                         if (!ec) writable();
                       });
  }
}

void MqttClient::readable() {
  const uint64_t generation = generation_;
  call([this] { return mosquitto_loop_read(mosq_, 1); });
  if (generation != generation_ || mosq_ == nullptr) return;
  // What the library did not read yet raises no new edge for the loop's watch: look again.
  pollfd p{mosquitto_socket(mosq_), POLLIN, 0};
  if (p.fd >= 0 && ::poll(&p, 1, 0) == 1)
    asio::post(io_, [this, generation, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock() && generation == generation_ && mosq_ != nullptr) readable();
    });
  flush();
  drainedMaybe();
}

void MqttClient::writable() {
  call([this] { return mosquitto_loop_write(mosq_, 1); });
  drainedMaybe();
}

// Writes what callbacks queued (the library writes at once only outside its callbacks).
void MqttClient::flush() {
  if (mosq_ != nullptr && mosquitto_want_write(mosq_) && !writing_)
    call([this] { return mosquitto_loop_write(mosq_, 1); });
}

void MqttClient::drainedMaybe() {
  if (wasHeldOff_ && ready()) {
    wasHeldOff_ = false;
    if (drained_) drained_();
  }
}

bool MqttClient::ready() const {
  if (!connected_ || mosq_ == nullptr || inFlight_ >= kMostInFlight) {
    wasHeldOff_ = connected_;
    return false;
  }
  if (mosquitto_want_write(mosq_)) {
    wasHeldOff_ = true;
    return false;
  }
  return true;
}

bool MqttClient::publish(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
  if (!connected_ || mosq_ == nullptr) return false;
  int mid = 0;
  const bool wasInLibrary = inLibrary_;
  inLibrary_ = true;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  inLibrary_ = wasInLibrary;
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (qos > 0) ++inFlight_;
  lastMid_ = mid;
  if (!wasInLibrary) {
    runDeferred();
    watch();
  }
  return true;
}

bool MqttClient::subscribe(const std::string& pattern, int qos) {
  if (!connected_ || mosq_ == nullptr) return false;
  const bool ok = mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
  if (!inLibrary_) watch();
  return ok;
}

bool MqttClient::unsubscribe(const std::string& pattern) {
  if (!connected_ || mosq_ == nullptr) return false;
  const bool ok = mosquitto_unsubscribe(mosq_, nullptr, pattern.c_str()) == MOSQ_ERR_SUCCESS;
  if (!inLibrary_) watch();
  return ok;
}

void MqttClient::failed(const std::string& why, const std::string& detail) {
  const bool wasConnected = connected_;
  // Only a connection that lasted starts the backoff again: one that the broker ends at once,
  // time after time (another gateway with the same client id takes it over), backs off as a
  // refused one does, and logs as seldom.
  if (wasConnected && ptztools::Clock::now() - connectedAt_ >= kLongestRetry) failures_ = 0;
  const bool anotherAddress =
      !wasConnected && !answered_ && mosq_ != nullptr && nextAddress_ < addresses_.size();
  closeConnection();
  if (anotherAddress && !stopping_) {
    connectTo();
    return;
  }
  if (stopping_) {
    finishStop();
    return;
  }
  // One line per fault, not one per retry: a broker down for an hour leaves two lines.
  if (why != lastProblem_ || wasConnected) {
    log(Priority::Warning, why + detail + "; trying again, at most every " +
                               std::to_string(kLongestRetry.count()) + "s");
    lastProblem_ = why;
  }
  retryLater();
  if (wasConnected && events_.lost) deliver(events_.lost);
}

void MqttClient::retryLater() {
  const auto delay = retryDelay(failures_++);
  retry_.expires_after(delay);
  retry_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) attempt();
  });
}

void MqttClient::closeConnection() {
  ++generation_;
  resolver_.cancel();
  keepalive_.cancel();
  bound_.cancel();
  // The library owns the descriptor and closes it; the loop only lets go of its watch first.
  if (socket_.is_open()) socket_.release();
  reading_ = writing_ = false;
  connected_ = false;
  inFlight_ = 0;
  goodbyeMid_ = -1;
  struct mosquitto* gone = mosq_;
  mosq_ = nullptr;
  if (gone == nullptr) return;
  // The rest of a call in progress may still run callbacks: they find no client.
  mosquitto_user_data_set(gone, nullptr);
  if (inLibrary_)
    asio::post(io_, [gone] { mosquitto_destroy(gone); });
  else
    mosquitto_destroy(gone);
}

void MqttClient::stop(Retained last, std::function<void()> done) {
  stopping_ = true;
  stopped_ = std::move(done);
  retry_.cancel();
  if (!connected_) {
    closeConnection();
    finishStop();
    return;
  }
  if (!publish(last.topic, last.payload, 1, true)) {
    closeConnection();
    finishStop();
    return;
  }
  goodbyeMid_ = lastMid_;
  const uint64_t generation = generation_;
  bound_.expires_after(kGoodbyeBound);
  bound_.async_wait([this, generation](const boost::system::error_code& ec) {
    if (ec || generation != generation_) return;
    closeConnection();
    finishStop();
  });
}

void MqttClient::finishStop() {
  if (!stopped_) return;
  auto done = std::move(stopped_);
  stopped_ = nullptr;
  asio::post(io_, std::move(done));
}

void MqttClient::onConnect(struct mosquitto*, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  if (client == nullptr) return;
  client->answered_ = true;
  if (rc != 0) {
    // The broker's own reason (a wrong password, an unknown client id); never the password.
    std::string why = client->where() + " refused the login";
    if (!client->config_.username.empty()) why += " as '" + client->config_.username + "'";
    client->failed(why + ": " + reason(mosquitto_connack_string(rc)));
    return;
  }
  client->connected_ = true;
  client->connectedAt_ = ptztools::Clock::now();
  client->bound_.cancel();
  client->log(Priority::Info,
              "connected to " + client->config_.url + " as " + client->config_.clientId);
  client->lastProblem_.clear();
  if (client->events_.connected) client->deliver(client->events_.connected);
}

void MqttClient::onDisconnect(struct mosquitto*, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  if (client == nullptr) return;
  if (client->stopping_) {
    client->closeConnection();
    client->finishStop();
    return;
  }
  client->failed(client->where() + ": the connection was lost" +
                 (rc == MOSQ_ERR_CONN_LOST ? "" : " (" + problem(rc) + ")"));
}

void MqttClient::onPublish(struct mosquitto*, void* self, int mid) {
  auto* client = static_cast<MqttClient*>(self);
  if (client == nullptr) return;
  if (client->inFlight_ > 0) --client->inFlight_;
  if (client->stopping_ && mid == client->goodbyeMid_) {
    // The broker has "offline"; the disconnect now tells it not to send the will as well.
    mosquitto_disconnect(client->mosq_);
    return;
  }
}

void MqttClient::onLog(struct mosquitto*, void* self, int level, const char* text) {
  auto* client = static_cast<MqttClient*>(self);
  if (client == nullptr || level != MOSQ_LOG_ERR || text == nullptr) return;
  // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the last part.
  std::string line = text;
  const auto colon = line.rfind(':');
  client->libraryError_ = colon == std::string::npos ? line : line.substr(colon + 1);
}

void MqttClient::onMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
  auto* client = static_cast<MqttClient*>(self);
  if (client == nullptr || client->stopping_ || !client->events_.message) return;
  MqttMessage message;
  message.topic = m->topic;
  message.payload.assign(static_cast<const char*>(m->payload),
                         static_cast<std::size_t>(std::max(0, m->payloadlen)));
  message.mid = m->mid;
  message.qos = m->qos;
  message.retain = m->retain;
  client->deliver([client, message] {
    if (!client->stopping_) client->events_.message(message);
  });
}

}  // namespace ptzgate
