#include "ptzgate/mqtt/front_end.h"

#include <boost/json.hpp>

#include "ptzgate/mqtt/command_message.h"
#include "ptzgate/reload_plan.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

}  // namespace

MqttFrontEnd::MqttFrontEnd(asio::io_context& io, CameraService& service, const MqttConfig& config)
    : io_(io),
      service_(service),
      topics_(config),
      client_(io, config, MqttClient::Retained{topics_.status(), kOffline},
              MqttClient::Events{[this] { connected(); },
                                 [this](const MqttMessage& m) { message(m); }, [this] { lost(); }}),
      // Every MQTT client is this one operator to the lock: the gateway's one connection to
      // the broker.
      operator_{FrontEnd::Mqtt, "mqtt", service.newConnection(), Role::Operator},
      cleanupTimer_(io) {
  client_.onDrained([this] { post(); });
}

MqttFrontEnd::~MqttFrontEnd() { service_.unsubscribe(this); }

bool MqttFrontEnd::start(std::string& error) {
  if (!client_.start(error)) return false;
  service_.subscribe(this);
  return true;
}

void MqttFrontEnd::stop(std::function<void()> done) {
  stopping_ = true;
  cleanupTimer_.cancel();
  flush();  // the cameras' last states before "offline"
  service_.unsubscribe(this);
  client_.stop(MqttClient::Retained{topics_.status(), kOffline}, std::move(done));
}

void MqttFrontEnd::connected() {
  duplicates_.clear();
  sent_.clear();
  for (uint64_t camera : service_.cameras()) changed_.insert(camera);
  client_.subscribe(topics_.commands(), 1);
  client_.publish(topics_.status(), kOnline, 1, true);
  // What is retained below this gateway's topics and ids, for a while: whatever of it is no
  // longer configured is taken away.
  cleaning_ = true;
  client_.subscribe(topics_.states(), 1);
  if (topics_.discovery()) {
    client_.subscribe(topics_.discoveryStatus(), 1);
    client_.subscribe(topics_.discoveryConfigs(), 1);
    for (uint64_t camera : service_.cameras()) discoveryOwed_.insert(camera);
  }
  cleanupTimer_.expires_after(kCleanupTime);
  cleanupTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    cleaning_ = false;
    client_.unsubscribe(topics_.states());
    if (topics_.discovery()) client_.unsubscribe(topics_.discoveryConfigs());
  });
  flush();
}

void MqttFrontEnd::lost() {
  cleaning_ = false;
  cleanupTimer_.cancel();
  // Nobody over MQTT can repeat or release a hold now: it ends here rather than at its deadman.
  service_.connectionGone(operator_.connection);
}

void MqttFrontEnd::message(const MqttMessage& m) {
  if (const auto camera = topics_.commandCamera(m.topic)) {
    command(*camera, m);
    return;
  }
  if (topics_.discovery() && m.topic == topics_.discoveryStatus()) {
    // Home Assistant (re)started: it may have lost what the broker did not keep. A retained
    // "online" is old news, and this connect publishes the configs anyway.
    if (m.payload == kOnline && !m.retain) {
      for (uint64_t camera : service_.cameras()) discoveryOwed_.insert(camera);
      post();
    }
    return;
  }
  if (!cleaning_ || !m.retain || m.payload.empty()) return;
  const auto stateOf = topics_.stateCamera(m.topic);
  const bool gone = stateOf ? !service_.hasCamera(*stateOf)
                            : topics_.isOwnDiscoveryConfig(m.topic) && !ownConfigs_.count(m.topic);
  if (gone) client_.publish(m.topic, "", 1, true);
}

void MqttFrontEnd::refuse(uint64_t camera, const std::string& payload, const std::string& error,
                          const char* status) {
  const json::object o{{"command", shownPayload(payload)}, {"error", error}, {"status", status}};
  client_.publish(topics_.error(camera), json::serialize(o), 1, false);
}

void MqttFrontEnd::command(uint64_t camera, const MqttMessage& m) {
  // A retained command would move the camera again at every connect of every gateway: it is
  // refused and taken away (an empty retained message is what that leaves).
  // An empty message is MQTT's way to take a retained one away (this gateway's own doing, just
  // below, among others): it asks nothing.
  if (m.payload.empty()) return;
  if (m.retain) {
    refuse(camera, m.payload, "a retained command is not taken (publish it without retain)",
           statusName(Status::BadRequest));
    client_.publish(m.topic, "", 1, true);
    return;
  }
  const auto parsed = parseMqttCommand(m.payload);
  if (!parsed.ok()) {
    refuse(camera, m.payload, parsed.error, statusName(Status::BadRequest));
    return;
  }
  const MqttCommand& c = parsed.value;
  // A stop is never taken for a copy: a second stop does no harm, a lost one might.
  if (!c.isStop() && duplicates_.repeated(m, ptztools::Clock::now())) return;
  if (!service_.hasCamera(camera)) {
    refuse(camera, m.payload, "no camera " + std::to_string(camera), statusName(Status::NotFound));
    return;
  }
  Outcome outcome;
  switch (c.kind) {
    case MqttCommand::Kind::Release:
      outcome = service_.release(camera, operator_);
      break;
    case MqttCommand::Kind::Hold:
      outcome = service_.execute(camera, operator_, c.command, MoveEnd::hold());
      break;
    case MqttCommand::Kind::Command:
      // A plain move word ends as a REST move without for_ms does.
      outcome =
          service_.execute(camera, operator_, c.command, MoveEnd::afterTime(service_.maxMove()));
      break;
  }
  if (!outcome.ok()) refuse(camera, m.payload, outcome.message, statusName(outcome.status));
}

std::string MqttFrontEnd::stateJson(const CameraState& state) const {
  json::object o;
  o["id"] = state.id;
  o["name"] = state.name;
  o["line_ok"] = service_.line(state.line).up;
  o["moving"] = state.moving();
  o["touring"] = state.touring;
  if (state.holder)
    o["holder"] = state.holder->label();
  else
    o["holder"] = nullptr;
  return json::serialize(o);
}

void MqttFrontEnd::publishDiscovery(const std::vector<RetainedMessage>& configs) {
  for (const RetainedMessage& m : configs) {
    if (m.payload.empty())
      ownConfigs_.erase(m.topic);
    else
      ownConfigs_.insert(m.topic);
    client_.publish(m.topic, m.payload, 1, true);
  }
}

void MqttFrontEnd::publishDiscovery(uint64_t camera) {
  const CameraState* state = service_.state(camera);
  if (state == nullptr) return;
  publishDiscovery(discoveryMessages(topics_, camera, state->name, service_.presets(camera)));
}

// What the broker keeps of a camera that left the configuration is taken away: its state and
// its entities, which Home Assistant then removes.
void MqttFrontEnd::publishRemoval(uint64_t camera) {
  if (topics_.discovery()) publishDiscovery(discoveryRemovals(topics_, camera));
  client_.publish(topics_.state(camera), "", 1, true);
  sent_.erase(camera);
  changed_.erase(camera);
}

void MqttFrontEnd::cameraChanged(uint64_t camera) {
  changed_.insert(camera);
  post();
}

void MqttFrontEnd::lineChanged(std::size_t line) {
  for (uint64_t camera : service_.line(line).cameras) changed_.insert(camera);
  post();
}

void MqttFrontEnd::camerasReconfigured(const ReloadPlan& plan) {
  // A camera that moved to another line or address is in both lists, and stays.
  for (uint64_t camera : plan.camerasRemoved) removed_.insert(camera);
  for (uint64_t camera : plan.camerasAdded) removed_.erase(camera);
  if (topics_.discovery()) {
    // The new cameras' entities; the new names of the kept ones' devices and presets.
    for (uint64_t camera : plan.camerasAdded) discoveryOwed_.insert(camera);
    for (uint64_t camera : plan.camerasUpdated) discoveryOwed_.insert(camera);
  }
  post();
}

void MqttFrontEnd::presetsChanged(uint64_t camera) {
  if (!topics_.discovery()) return;
  discoveryOwed_.insert(camera);
  post();
}

// The service's events come inside its own work: what they ask for is sent once per loop turn.
void MqttFrontEnd::post() {
  if (flushPosted_) return;
  flushPosted_ = true;
  asio::post(io_, [this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    flushPosted_ = false;
    flush();
  });
}

void MqttFrontEnd::flush() {
  if (!client_.connected()) return;
  while (!removed_.empty()) {
    publishRemoval(*removed_.begin());
    removed_.erase(removed_.begin());
  }
  while (!discoveryOwed_.empty()) {
    publishDiscovery(*discoveryOwed_.begin());
    discoveryOwed_.erase(discoveryOwed_.begin());
  }
  // The latest state of each camera, once the broker takes more: a broker that holds off
  // leaves one state per camera waiting here, never a backlog.
  while (!changed_.empty()) {
    const uint64_t camera = *changed_.begin();
    const CameraState* state = service_.state(camera);
    if (state != nullptr) {
      std::string text = stateJson(*state);
      auto sent = sent_.find(camera);
      if (sent == sent_.end() || sent->second != text) {
        if (!client_.ready()) return;
        if (!client_.publish(topics_.state(camera), text, 1, true)) return;
        sent_[camera] = std::move(text);
      }
    }
    changed_.erase(changed_.begin());
  }
}

}  // namespace ptzgate
