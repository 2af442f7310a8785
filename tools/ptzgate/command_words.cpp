/*
 * Lets a text through only as exactly one camera command. Length and control characters are
 * checked before the shared parser runs, and its result passes only when it holds a single command
 * of type Control; otherwise the reason goes into error.
 */
#include "ptzgate/command_words.h"

#include "ptzgate/text.h"

namespace ptzgate {

ptztools::Parsed<ptztools::Command> parseCameraCommand(const std::string& text) {
  using ptztools::Command;
  ptztools::Parsed<Command> parsed;
  // A command is one short line; anything else is not something a person or program meant.
  if (text.size() > 1024) {
    parsed.error = "command too long";
    return parsed;
  }
  if (holdsControl(text)) {
    parsed.error = "the command holds a control character";
    return parsed;
  }
  const auto commands = ptztools::parseCommandLine(text);
  if (!commands.ok()) {
    parsed.error = commands.error;
  } else if (commands.value.size() != 1) {
    parsed.error = commands.value.empty() ? "no command" : "one command at a time";
  } else if (commands.value.front().type != Command::Type::Control) {
    parsed.error = ptztools::quoted(text) + " is not a camera command";
  } else {
    parsed.value = commands.value.front();
    // A command that comes back with an empty text takes the whole input as its text.
    if (parsed.value.text.empty()) parsed.value.text = text;
  }
  return parsed;
}

}  // namespace ptzgate
