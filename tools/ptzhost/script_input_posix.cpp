/*
 * Waits for standard input or an interrupt, reads up to 4096 bytes at a time and feeds them to a
 * splitter, whose sink passes lines to the runner until one asks to stop.
 */
#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "ptzhost/line_splitter.h"
#include "ptzhost/script_input.h"

namespace ptzhost {

void runStandardInput(CommandRunner& runner, const ptztools::Interrupts& interrupts) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) std::printf("type help for the commands, quit or Ctrl-D to end\n");
  LineSplitter splitter;
  const LineSplitter::Sink runLine = [&](const LineSplitter::Line& line) {
    return runner.runLine(line) == CommandRunner::Next::Continue;
  };
  for (;;) {
    if (terminal) {
      std::printf("ptz> ");
      std::fflush(stdout);
    }
    if (interrupts.waitReadable(STDIN_FILENO) == ptztools::Interrupts::Wait::Interrupted) return;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR ends the input just as end of file (0) does.
    if (n <= 0) {
      if (terminal) std::printf("\n");
      splitter.finish(runLine);
      return;
    }
    if (!splitter.feed(buffer, static_cast<std::size_t>(n), runLine)) return;
  }
}

}  // namespace ptzhost
