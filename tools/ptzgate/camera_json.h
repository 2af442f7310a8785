// The camera service's state as the HTTP API and the WebSocket show it (JSON), and the
// Prometheus text of /metrics: one form for both front ends, so that a page reads the same
// camera from a REST answer and from an event.
#ifndef TOOLS_PTZGATE_CAMERA_JSON_H
#define TOOLS_PTZGATE_CAMERA_JSON_H

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>

#include "ptzgate/camera_service.h"

namespace ptzgate {

// {"id", "name", "line", "address", "state": "touring"/"moving"/"still", "motion", "settling",
//  "preset", "speed": {"pan", "tilt"}, "holder", "last_frame", "last_text", "line_ok",
//  "onvif": the camera's ONVIF device address or null}
boost::json::object cameraJson(const CameraService& service, const CameraState& state);
boost::json::array camerasJson(const CameraService& service);
// [{"device", "ok", "error", "frames", "queue"}]
boost::json::array linesJson(const CameraService& service);
// [{"number", "name", "reserved"}]: set or named presets, then the reserved numbers.
boost::json::array presetsJson(const CameraService& service, uint64_t camera);

// The events' text: {"type": "state", "camera": {...}} and {"type": "frame", "camera", "line",
// "frame", "text", "at", "decoded": {the core's frame fields}}.
std::string stateEventText(const CameraService& service, const CameraState& state);
std::string frameEventText(const CameraService& service, const FrameRecord& frame);
// {"type": "presets", "camera", "presets": [...]}
std::string presetsEventText(const CameraService& service, uint64_t camera);

std::string metricsText(const CameraService& service, std::size_t clients);

}  // namespace ptzgate

#endif
