#include "ptzhost/command_runner.h"

#include <cstdio>

#include "ptzhost/help_text.h"

namespace ptzhost {

CommandRunner::Next CommandRunner::run(const Command& command) {
  switch (command.type) {
    case Command::Type::Quit:
      return Next::Stop;
    case Command::Type::Help:
      std::fputs(commandHelpText().c_str(), stdout);
      std::fflush(stdout);
      return Next::Continue;
    case Command::Type::Wait:
      return interrupts_.sleepFor(std::chrono::duration<double>(command.seconds)) ? Next::Continue
                                                                                  : Next::Stop;
    case Command::Type::Control: {
      const std::string problem = session_.execute(command);
      if (!problem.empty()) reporter_.problem(problem);
      return interrupts_.signal() == 0 ? Next::Continue : Next::Stop;
    }
  }
  return Next::Continue;
}

}  // namespace ptzhost
