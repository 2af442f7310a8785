/*
 * Recognises a message sent again by comparing it with a short memory of earlier ones.
 */
#include "ptzgate/mqtt/duplicates.h"

namespace ptzgate {

bool DuplicateFilter::repeated(const MqttMessage& message, ptztools::Clock::time_point now) {
  if (message.qos == 0) return false;
  // Entries are in order of arrival, so the first recent one ends the clearing.
  while (!seen_.empty() && (seen_.size() >= kRemembered || now - seen_.front().at > kWindow))
    seen_.pop_front();
  for (const Seen& seen : seen_)
    if (seen.mid == message.mid && seen.topic == message.topic && seen.payload == message.payload)
      return true;
  seen_.push_back({message.mid, message.topic, message.payload, now});
  return false;
}

}  // namespace ptzgate
