/*
 * Turns a client's JSON text into calls on the camera service and builds the replies.
 * handleMessage() parses, checks the camera and then acts on the first key it recognises; holds,
 * releases and takes answer only when they fail, while commands and watches also answer on
 * success. Greeting works the other way round: it describes the cameras to a new connection in
 * bounded pieces, and its caller calls next() until done().
 */
#include "ptzgate/ws_messages.h"

#include <boost/json.hpp>

#include "ptzgate/camera_json.h"
#include "ptzgate/command_words.h"

namespace ptzgate {
namespace json = boost::json;

namespace {

json::object errorMessage(const std::string& message, std::optional<uint64_t> camera = {}) {
  json::object o{{"type", "error"}, {"message", message}};
  if (camera) o["camera"] = *camera;
  return o;
}

// The hold's move word as the axes of a move: only a move or lens word holds.
std::optional<MoveRequest> holdRequest(const std::string& word) {
  // An unknown word and a command that is no motion, such as "goto 3", both give nothing. The
  // motion test must come before moveAxes(), whose result is dereferenced unchecked.
  const auto parsed = parseCameraCommand(word);
  if (!parsed.ok() || !ptztools::isMotionCode(parsed.value.code)) return std::nullopt;
  MoveRequest request;
  request.axes = *moveAxes(parsed.value.code);
  request.end = MoveEnd::hold();
  return request;
}

std::optional<uint64_t> cameraId(const json::value& v) {
  // The parser stores an integer as int64 when it fits and as uint64 only above that range, so an
  // ordinary id such as 1 takes the second test. Negative numbers, fractions and strings are no
  // ids.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
  return std::nullopt;
}

// {"watch": "all"} or {"watch": [ids]}: the list, or an error for the client.
json::object watchMessage(const CameraService& service, const json::value& watch,
                          const std::function<void(const WatchList&)>& apply) {
  const char* const shape = "watch: \"all\" or a list of camera ids is needed";
  // An unset list means all cameras, while emplace() below makes an empty one: {"watch": []}
  // therefore watches none.
  WatchList list;
  if (!(watch.is_string() && watch.get_string() == "all")) {
    if (!watch.is_array()) return errorMessage(shape);
    list.emplace();
    for (const json::value& item : watch.get_array()) {
      const std::optional<uint64_t> id = cameraId(item);
      if (!id) return errorMessage(shape);
      // One bad or unknown id refuses the whole message before apply() is called, so the earlier
      // choice is not half replaced. A repeated id stays in the list twice.
      if (!service.hasCamera(*id)) return errorMessage("no camera " + std::to_string(*id), *id);
      list->push_back(*id);
    }
  }
  if (!apply) return errorMessage("this connection cannot choose what it watches");
  apply(list);
  json::object reply{{"type", "watching"}};
  if (list)
    reply["cameras"] = json::value_from(*list);
  else
    reply["cameras"] = "all";
  return reply;
}

}  // namespace

std::optional<json::object> handleMessage(CameraService& service, const Operator& who,
                                          std::string_view text,
                                          const std::function<void(const WatchList&)>& watch) {
  boost::system::error_code ec;
  // A message is read and let go at once: its values live on the stack (a page's holds come
  // by the thousand a second), the heap only for one beyond the buffer.
  unsigned char buffer[2048];
  // The buffer and the resource are declared before the value that uses them, so they outlive it.
  // Replies must not keep this storage: they are objects of their own on the default resource.
  json::monotonic_resource resource(buffer, sizeof buffer);
  json::value v = json::parse(text, ec, &resource);
  if (ec) return errorMessage("not JSON: " + ec.message());
  if (!v.is_object()) return errorMessage("a message is a JSON object");
  const json::object& m = v.get_object();
  // A watch names no single camera, so it is handled before the camera id is demanded. With
  // several keys in one message the order of these tests decides: watch, hold, release, take,
  // command.
  if (const json::value* list = m.if_contains("watch")) return watchMessage(service, *list, watch);
  const json::value* camera = m.if_contains("camera");
  const std::optional<uint64_t> given = camera ? cameraId(*camera) : std::nullopt;
  if (!given) return errorMessage("camera: a camera id is needed");
  const uint64_t id = *given;
  if (!service.hasCamera(id)) return errorMessage("no camera " + std::to_string(id), id);
  Outcome outcome;
  if (const json::value* hold = m.if_contains("hold")) {
    if (!hold->is_string()) return errorMessage("hold: a move word is needed", id);
    auto request = holdRequest(std::string(hold->get_string()));
    if (!request)
      return errorMessage("hold takes a move or lens command, not " +
                              ptztools::quoted(std::string(hold->get_string())),
                          id);
    // The speed is optional; without it the request keeps its default. Both numbers must be JSON
    // integers (50.0 is refused) and are checked as int64, so that the casts to int cannot lose
    // anything.
    if (const json::value* s = m.if_contains("speed")) {
      const json::array* pair = s->if_array();
      if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_int64() || !(*pair)[1].is_int64())
        return errorMessage("speed: [pan, tilt] from 0 to 100", id);
      const int64_t pan = (*pair)[0].get_int64(), tilt = (*pair)[1].get_int64();
      if (pan < 0 || pan > 100 || tilt < 0 || tilt > 100)
        return errorMessage("speed: [pan, tilt] from 0 to 100", id);
      request->speed = Speed{static_cast<int>(pan), static_cast<int>(tilt)};
    }
    outcome = service.move(id, who, *request);
    if (!outcome.ok()) return errorMessage(outcome.message, id);
    // No reply means success, which spares the connection an answer to each repeated hold.
    return std::nullopt;
  }
  if (const json::value* release = m.if_contains("release")) {
    // {"release": false} is an error rather than a silent no-op; "take" follows the same rule.
    if (!release->is_bool() || !release->get_bool())
      return errorMessage("release: true is needed", id);
    outcome = service.release(id, who);
    if (!outcome.ok()) return errorMessage(outcome.message, id);
    return std::nullopt;
  }
  if (const json::value* take = m.if_contains("take")) {
    if (!take->is_bool() || !take->get_bool()) return errorMessage("take: true is needed", id);
    outcome = service.take(id, who);
    if (!outcome.ok()) return errorMessage(outcome.message, id);
    return std::nullopt;
  }
  if (const json::value* command = m.if_contains("command")) {
    if (!command->is_string()) return errorMessage("command: a string is needed", id);
    const std::string words(command->get_string());
    const auto parsed = parseCameraCommand(words);
    if (!parsed.ok()) return errorMessage(parsed.error, id);
    // Nobody repeats a command the way a hold is repeated, so its move gets a time limit from the
    // service.
    outcome = service.execute(id, who, parsed.value, MoveEnd::afterTime(service.maxMove()));
    if (!outcome.ok()) return errorMessage(outcome.message, id);
    json::object reply{
        {"type", "result"}, {"camera", id}, {"command", words}, {"result", outcome.result}};
    // speedStored has three states: unset adds nothing, true adds nothing, and false adds a
    // warning to what is still a "result", because the command itself succeeded.
    if (outcome.speedStored && !*outcome.speedStored) {
      reply["stored"] = false;
      reply["warning"] = outcome.notStoredWhy;
    }
    return reply;
  }
  return errorMessage("a message holds \"hold\", \"release\", \"take\", \"command\" or \"watch\"",
                      id);
}

// The ids are copied here, so later changes to the service's cameras do not shift next_.
Greeting::Greeting(const CameraService& service, Operator who, std::size_t maxBytes)
    : service_(service), who_(std::move(who)), maxBytes_(maxBytes), cameras_(service.cameras()) {}

std::optional<std::string> Greeting::next() {
  if (done()) return std::nullopt;
  json::object head{{"type", "cameras"}};
  if (!helloSent_) {
    helloSent_ = true;
    head = json::object{{"type", "hello"},
                        {"user", who_.user},
                        {"role", roleName(who_.role)},
                        {"hold_ms", service_.holdMs()},
                        {"max_move_ms", service_.maxMove().count()},
                        {"camera_count", cameras_.size()}};
  }
  // The cameras go in as text, each measured as it is added.
  std::string text = json::serialize(head);
  // The closing brace becomes a comma so that the list can be appended: {"type":"cameras"} turns
  // into {"type":"cameras","cameras":[ and the ending closes both.
  text.back() = ',';
  text += "\"cameras\":[";
  // Measured on the longer ending, "false" having one letter more than "true", so either one fits.
  const std::size_t tail = std::string_view("],\"more\":false}").size();
  std::size_t described = 0;
  for (; next_ < cameras_.size() && described < kCamerasPerMessage; ++next_) {
    const CameraState* state = service_.state(cameras_[next_]);
    // A camera that is gone is passed over but next_ still advances, so a message may hold fewer
    // cameras than expected, or none.
    if (state == nullptr) continue;
    const std::string camera = json::serialize(cameraJson(service_, *state));
    // The 1 is the comma. Leaving the loop here keeps next_ on this camera, which then opens the
    // next message; the first camera is never refused for its size, or the greeting would stop
    // advancing.
    if (described > 0 && text.size() + 1 + camera.size() + tail > maxBytes_) break;
    if (described++ > 0) text += ',';
    text += camera;
  }
  // The same comparison as in done(), so "more" tells the client exactly whether another message
  // follows.
  text += next_ < cameras_.size() ? "],\"more\":true}" : "],\"more\":false}";
  return text;
}

}  // namespace ptzgate
