#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ptzhost/script_input.h"

namespace ptzhost {

void runStandardInput(CommandRunner& runner, ptztools::Reporter& reporter,
                      const ptztools::Interrupts& interrupts) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) std::printf("type help for the commands, quit or Ctrl-D to end\n");
  std::string pending;
  bool eof = false;
  for (;;) {
    std::size_t newline;
    while ((newline = pending.find('\n')) == std::string::npos && !eof) {
      if (terminal) {
        std::printf("ptz> ");
        std::fflush(stdout);
      }
      if (interrupts.waitReadable(STDIN_FILENO) == ptztools::Interrupts::Wait::Interrupted) return;
      char buffer[512];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof = true;
        if (terminal) std::printf("\n");
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    if (newline == std::string::npos && pending.empty()) return;
    const std::string line = newline == std::string::npos ? pending : pending.substr(0, newline);
    pending.erase(0, newline == std::string::npos ? pending.size() : newline + 1);

    std::vector<Command> commands;
    try {
      commands = parseCommands(splitLine(line));
    } catch (const ptztools::ParseError& e) {
      reporter.problem(e.what());
      continue;
    }
    for (const Command& command : commands) {
      if (runner.run(command) == CommandRunner::Next::Stop) return;
    }
  }
}

}  // namespace ptzhost
