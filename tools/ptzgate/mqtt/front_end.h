// ptzgate's MQTT front end: a thin adapter between the broker and the camera service. It takes
// commands from each camera's command topic as one operator ("mqtt") for the service's lock,
// publishes each camera's state (retained) as the service reports changes, says why a command
// was refused on the camera's error topic, and keeps Home Assistant's discovery configs
// current. What the broker knows is said again on every connect: a restarted broker without
// persistence has forgotten it.
#ifndef TOOLS_PTZGATE_MQTT_FRONT_END_H
#define TOOLS_PTZGATE_MQTT_FRONT_END_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "ptzgate/camera_service.h"
#include "ptzgate/mqtt/client.h"
#include "ptzgate/mqtt/discovery.h"
#include "ptzgate/mqtt/duplicates.h"
#include "ptzgate/mqtt/mqtt_config.h"
#include "ptzgate/mqtt/topics.h"

namespace ptzgate {

class MqttFrontEnd : public Subscriber {
 public:
  MqttFrontEnd(asio::io_context& io, CameraService& service, const MqttConfig& config);
  ~MqttFrontEnd() override;
  MqttFrontEnd(const MqttFrontEnd&) = delete;
  MqttFrontEnd& operator=(const MqttFrontEnd&) = delete;

  // Starts joining the broker (and keeps trying); false for a setting no retry mends.
  bool start(std::string& error);
  // "offline" published, then the disconnect; `done` once the connection is closed.
  void stop(std::function<void()> done);

  void cameraChanged(uint64_t camera) override;
  void frameWritten(const FrameRecord&) override {}
  void lineChanged(std::size_t line) override;
  void presetsChanged(uint64_t camera) override;
  // Cameras a reload added or renamed get their discovery again; removed ones lose what the
  // broker keeps of them.
  void camerasReconfigured(const ReloadPlan& plan) override;

  // Retained messages of cameras and entities that are no longer configured are looked for
  // this long after each connect (the broker sends them right after the subscription).
  static constexpr std::chrono::seconds kCleanupTime{5};

 private:
  void connected();
  void lost();
  void message(const MqttMessage& message);
  void command(uint64_t camera, const MqttMessage& message);
  void refuse(uint64_t camera, const std::string& payload, const std::string& error,
              const char* status);
  void publishDiscovery(uint64_t camera);
  void publishDiscovery(const std::vector<RetainedMessage>& configs);
  void publishRemoval(uint64_t camera);
  void post();
  void flush();
  std::string stateJson(const CameraState& state) const;

  asio::io_context& io_;
  CameraService& service_;
  const MqttTopics topics_;
  MqttClient client_;
  const Operator operator_;
  DuplicateFilter duplicates_;
  std::set<uint64_t> changed_;            // cameras whose state may differ from what was sent
  std::map<uint64_t, std::string> sent_;  // the state each camera last published
  std::set<uint64_t> discoveryOwed_;
  std::set<uint64_t> removed_;        // cameras a reload took away, whose retained messages go
  std::set<std::string> ownConfigs_;  // the discovery topics that hold a config of ours
  bool flushPosted_ = false;
  bool cleaning_ = false;
  bool stopping_ = false;
  ptztools::Timer cleanupTimer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ptzgate

#endif
