/*
 * Turns the payload of a command message into an MqttCommand, or into the text of a refusal.
 * parseMqttCommand picks plain words or JSON by the first character that is not blank. Both ways
 * end in fromWords, except a release, which carries no words.
 */
#include "ptzgate/mqtt/command_message.h"

#include <boost/json.hpp>
#include <cstdio>

#include "ptzgate/command_words.h"

namespace ptzgate {
namespace {

namespace json = boost::json;

ptztools::Parsed<MqttCommand> fromWords(const std::string& words, MqttCommand::Kind kind) {
  ptztools::Parsed<MqttCommand> out;
  const auto parsed = parseCameraCommand(words);
  if (!parsed.ok()) {
    out.error = parsed.error;
    return out;
  }
  // A hold is kept up by repeats, which only a movement can use: {"hold": "goto 3"} is refused
  // here, while "goto 3" as a plain command passes.
  if (kind == MqttCommand::Kind::Hold && !ptztools::isMotionCode(parsed.value.code)) {
    out.error = "hold takes a move or lens command, not " + ptztools::quoted(words);
    return out;
  }
  out.value.kind = kind;
  out.value.command = parsed.value;
  return out;
}

}  // namespace

std::string shownPayload(const std::string& payload) {
  std::string out;
  // The limit counts bytes read, not written: 200 unprintable bytes come out as 800 characters
  // before the dots.
  for (std::size_t i = 0; i < payload.size() && i < 200; ++i) {
    // Without the cast a byte above 0x7F could be negative, and %02X would print it as FFFFFFE9
    // instead of E9.
    const unsigned char c = static_cast<unsigned char>(payload[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (payload.size() > 200) out += "...";
  return out;
}

ptztools::Parsed<MqttCommand> parseMqttCommand(const std::string& payload) {
  ptztools::Parsed<MqttCommand> out;
  if (payload.size() > kLongestCommandMessage) {
    out.error = "the message is longer than " + std::to_string(kLongestCommandMessage) + " bytes";
    return out;
  }
  // Blanks are skipped only to choose the form. An empty or blank payload goes to the word parser
  // too.
  const auto start = payload.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || payload[start] != '{')
    return fromWords(payload, MqttCommand::Kind::Command);

  boost::system::error_code ec;
  const json::value v = json::parse(payload, ec);
  if (ec || !v.is_object()) {
    out.error = "not a JSON object: " + (ec ? ec.message() : std::string("another value"));
    return out;
  }
  const json::object& o = v.get_object();
  // Both {} and {"command": "left", "hold": "left"} end here, so begin() below has an element.
  if (o.size() != 1) {
    out.error = "one of \"command\", \"hold\" or \"release\" is needed, and only one";
    return out;
  }
  const auto& [key, value] = *o.begin();
  if (key == "release") {
    if (!value.is_bool() || !value.get_bool()) {
      out.error = "release: true is the only value";
      return out;
    }
    out.value.kind = MqttCommand::Kind::Release;
    return out;
  }
  if (key != "command" && key != "hold") {
    // The key is the sender's own text, so it is escaped and cut like a payload.
    out.error = "unknown field \"" + shownPayload(std::string(key)) +
                "\" (\"command\", \"hold\" or \"release\")";
    return out;
  }
  if (!value.is_string()) {
    out.error = std::string(key) + ": must be a string of command words";
    return out;
  }
  return fromWords(std::string(value.get_string()),
                   key == "hold" ? MqttCommand::Kind::Hold : MqttCommand::Kind::Command);
}

}  // namespace ptzgate
