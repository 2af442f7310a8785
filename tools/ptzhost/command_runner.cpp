/*
 * Carries out parsed commands on the calling thread, one after another. A script line is parsed
 * whole before its first command goes to run(), whose result says whether the caller goes on.
 * Refused commands and bad lines are reported and remembered as a failure without stopping the
 * host; quit and a signal stop it.
 */
#include "ptzhost/command_runner.h"

#include <vector>

#include "ptzhost/help_text.h"
#include "ptzhost/settings_check.h"

namespace ptzhost {

void CommandRunner::fail(const std::string& message) {
  failed_ = true;
  reporter_.problem(message);
}

CommandRunner::Next CommandRunner::run(const Command& command, const std::string& where) {
  switch (command.type) {
    case Command::Type::Quit:
      return Next::Stop;
    case Command::Type::Help:
      reporter_.report(helpReport());
      return Next::Continue;
    case Command::Type::Wait:
      return interrupts_.sleepFor(std::chrono::duration<double>(command.seconds)) ? Next::Continue
                                                                                  : Next::Stop;
    case Command::Type::Control:
      break;
  }
  if (!speedRangeWarned_ && leavesSpeedRange(command)) {
    speedRangeWarned_ = true;
    warn(
        "speeds above 100 leave the Pelco-D speed range (they reach 0x40..0x9F on the wire, "
        "which cameras read in their own ways)");
  }
  const std::string problem = session_.execute(command);
  // A refusal marks the failure but does not stop the rest of the line; warnings leave the failure
  // flag alone.
  if (!problem.empty()) fail(where + problem);
  if (command.code == PTZ_SET_SPEED && !settingsChecked_) {
    settingsChecked_ = true;
    const std::string warning = settingsFileWarning();
    if (!warning.empty()) warn(warning);
  }
  // Catches a signal that came while the session was executing, which nothing above looks at.
  return interrupts_.signal() == 0 ? Next::Continue : Next::Stop;
}

CommandRunner::Next CommandRunner::runLine(const LineSplitter::Line& line) {
  const std::string where = "line " + std::to_string(line.number) + ": ";
  if (line.tooLong) {
    fail(where + "longer than " + std::to_string(LineSplitter::kLongestLine) +
         " bytes, not run: " + ptztools::quoted(line.text) + "...");
    return Next::Continue;
  }
  std::vector<Command> commands;
  try {
    // Parsing finishes before anything runs, so an error in a line's third command keeps the first
    // two from moving the camera.
    commands = parseCommands(splitLine(line.text));
  } catch (const ptztools::ParseError& e) {
    fail(where + e.what());
    return Next::Continue;
  }
  for (const Command& command : commands) {
    if (run(command, where) == Next::Stop) return Next::Stop;
  }
  return Next::Continue;
}

}  // namespace ptzhost
