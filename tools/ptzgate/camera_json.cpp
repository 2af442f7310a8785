/*
 * Renders what CameraService holds as JSON values, as event texts and as Prometheus text, changing
 * nothing in the service. cameraJson is the shared piece: camerasJson collects its objects and
 * stateEventText wraps one, so a field added there shows up in both. presetsJson serves
 * presetsEventText in the same way. Empty strings become null through orNull, which leaves a
 * reader one test for "nothing there".
 */
#include "ptzgate/camera_json.h"

#include <boost/json/serialize.hpp>

namespace ptzgate {
namespace json = boost::json;

namespace {

// Prometheus label values: backslash, quote and newline escaped.
std::string labelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A newline has to become the two characters backslash and n. The rule below would leave a raw
    // line break in the output, and that ends a sample in Prometheus text.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

json::value orNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return json::value(text);
}

}  // namespace

json::object cameraJson(const CameraService& service, const CameraState& state) {
  json::object o;
  o["id"] = state.id;
  o["name"] = state.name;
  o["line"] = service.line(state.line).device;
  o["address"] = state.address;
  // Either motor counts: a camera that only zooms is "moving" too.
  const bool moving = state.panTiltMoving || state.lensMoving;
  // Touring wins over moving. A camera on tour whose motors run reads "touring", and the next
  // field still gives its motion.
  o["state"] = state.touring ? "touring" : moving ? "moving" : "still";
  // The motion text counts only while something moves; at rest it is null whatever state.motion
  // holds.
  o["motion"] = moving ? orNull(state.motion) : json::value(nullptr);
  o["settling"] = state.settling;
  if (state.atPreset)
    o["preset"] = *state.atPreset;
  else
    o["preset"] = nullptr;
  o["speed"] = json::object{{"pan", state.speed.pan}, {"tilt", state.speed.tilt}};
  // Both fields come from one string, so speed_stored is false exactly when speed_warning has a
  // text.
  o["speed_stored"] = state.speedNotStored.empty();
  o["speed_warning"] = orNull(state.speedNotStored);
  if (state.holder)
    o["holder"] = state.holder->label();
  else
    o["holder"] = nullptr;
  o["last_frame"] = state.lastFrame ? orNull(state.lastFrame->hex) : json::value(nullptr);
  o["last_text"] = state.lastFrame ? orNull(state.lastFrame->text) : json::value(nullptr);
  o["line_ok"] = service.line(state.line).up;
  o["onvif"] = orNull(state.onvifAddress);
  return o;
}

json::array camerasJson(const CameraService& service) {
  json::array all;
  // The state is dereferenced unchecked: this relies on state() knowing each id that cameras()
  // lists.
  for (uint64_t id : service.cameras()) all.push_back(cameraJson(service, *service.state(id)));
  return all;
}

json::array linesJson(const CameraService& service) {
  json::array all;
  for (std::size_t i = 0; i < service.lineCount(); ++i) {
    const LineState& line = service.line(i);
    json::object o;
    o["device"] = line.device;
    o["ok"] = line.up;
    o["error"] = orNull(line.error);
    o["frames"] = line.framesWritten;
    o["queue"] = line.waiting;
    all.push_back(o);
  }
  return all;
}

json::array presetsJson(const CameraService& service, uint64_t camera) {
  json::array all;
  for (const Preset& preset : service.presets(camera))
    all.push_back(json::object{
        {"number", preset.number}, {"name", orNull(preset.name)}, {"reserved", false}});
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int number = 0; number <= 255; ++number) {
    if (service.presetReserved(camera, static_cast<uint8_t>(number)))
      all.push_back(json::object{{"number", number}, {"name", nullptr}, {"reserved", true}});
  }
  return all;
}

std::string stateEventText(const CameraService& service, const CameraState& state) {
  return json::serialize(json::object{{"type", "state"}, {"camera", cameraJson(service, state)}});
}

// The event is built in two parts: the fields set here go through the serializer, which escapes
// them, and frame.json is then spliced in as text.
std::string frameEventText(const CameraService& service, const FrameRecord& frame) {
  json::object o;
  o["type"] = "frame";
  o["camera"] = frame.camera;
  o["line"] = service.line(frame.line).device;
  o["frame"] = frame.hex;
  o["text"] = frame.text;
  o["at"] = frame.atEpochMs;
  std::string text = json::serialize(o);
  // The core's fields are JSON already: put in as they are, not parsed again for each frame.
  text.pop_back();
  // The closing brace is off by now, so {...,"at":5} becomes {...,"at":5,"decoded":{...}}. The
  // comma is right because the object above is never empty. frame.json must be one complete JSON
  // value, or the whole event is unreadable.
  return text + ",\"decoded\":" + frame.json + "}";
}

std::string presetsEventText(const CameraService& service, uint64_t camera) {
  return json::serialize(json::object{
      {"type", "presets"}, {"camera", camera}, {"presets", presetsJson(service, camera)}});
}

std::string metricsText(const CameraService& service, std::size_t clients) {
  std::string out;
  // Writes the HELP and TYPE lines, which must come once and ahead of the family's samples. The
  // help text goes out unescaped, so keep backslashes and newlines out of it.
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  // Adds one sample for each line, such as ptzgate_line_up{line="/dev/ttyS0"} 1. `value` is
  // generic so that counters and the 0 or 1 below keep their own integer types for std::to_string.
  // Without lines a family has its two header lines and no samples.
  auto perLine = [&](const char* name, auto value) {
    for (std::size_t i = 0; i < service.lineCount(); ++i) {
      const LineState& line = service.line(i);
      out += std::string(name) + "{line=\"" + labelValue(line.device) + "\"} " +
             std::to_string(value(line)) + "\n";
    }
  };
  family("ptzgate_frames_written_total", "counter", "Frames written to the line.");
  perLine("ptzgate_frames_written_total", [](const LineState& l) { return l.framesWritten; });
  family("ptzgate_frames_lost_total", "counter", "Frames the module sent while the line was down.");
  perLine("ptzgate_frames_lost_total", [](const LineState& l) { return l.framesLost; });
  family("ptzgate_queue_depth", "gauge", "Frames waiting for the line.");
  perLine("ptzgate_queue_depth", [](const LineState& l) { return l.waiting; });
  family("ptzgate_line_up", "gauge", "1 while the line is open.");
  perLine("ptzgate_line_up", [](const LineState& l) { return l.up ? 1 : 0; });
  family("ptzgate_deadman_stops_total", "counter", "Stops sent because a move was not repeated.");
  // This count and the number of clients belong to the gateway as a whole, so they carry no label.
  out += "ptzgate_deadman_stops_total " + std::to_string(service.deadmanStops()) + "\n";
  family("ptzgate_clients", "gauge", "Open client connections.");
  out += "ptzgate_clients " + std::to_string(clients) + "\n";
  return out;
}

}  // namespace ptzgate
