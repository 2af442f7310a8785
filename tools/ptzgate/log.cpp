#include "ptzgate/log.h"

#include <cstdio>

#include "core/commands.h"
#include "ptzgate/systemd.h"

namespace ptzgate {
namespace {

bool toJournal = false;

}  // namespace

std::string logLine(Priority priority, std::string_view text, bool journal) {
  std::string line =
      journal ? "<" + std::to_string(static_cast<int>(priority)) + ">" : std::string("ptzgate: ");
  const std::string shown = ptztools::quoted(text);  // 'text', made safe
  return line + shown.substr(1, shown.size() - 2) + "\n";
}

void setUpLog() { toJournal = stderrIsJournal(); }

void log(Priority priority, std::string_view text) {
  const std::string line = logLine(priority, text, toJournal);
  // Standard error is unbuffered: the line goes out in one write, whole among other writers'.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace ptzgate
