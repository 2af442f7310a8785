// A QoS 1 message may reach the gateway twice: the broker sends it again, with the same packet
// id and the duplicate flag, when it saw no acknowledgement in time. The second copy must not
// move the camera twice (a second "goto", a second step of a timed move). libmosquitto shows
// no duplicate flag, so a copy is known by what it repeats: the packet id, the topic and the
// payload of a message taken on this connection shortly before. Sessions are clean, so packet
// ids start again on each connection and what was seen before it is forgotten.
#ifndef TOOLS_PTZGATE_MQTT_DUPLICATES_H
#define TOOLS_PTZGATE_MQTT_DUPLICATES_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "core/core.h"
#include "ptzgate/mqtt/client.h"

namespace ptzgate {

class DuplicateFilter {
 public:
  // Brokers that send again do so after tens of seconds at most; packet ids come round again
  // only after 65535 further messages.
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kRemembered = 1024;

  // True when `message` (QoS 1 or 2) repeats one seen within kWindow before `now`; remembers
  // it otherwise. QoS 0 messages carry no id and are never taken for copies.
  bool repeated(const MqttMessage& message, ptztools::Clock::time_point now);
  // A new connection: ids start again.
  void clear() { seen_.clear(); }

 private:
  struct Seen {
    int mid;
    std::string topic;
    std::string payload;
    ptztools::Clock::time_point at;
  };
  std::deque<Seen> seen_;
};

}  // namespace ptzgate

#endif
