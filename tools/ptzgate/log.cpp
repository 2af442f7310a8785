#include "ptzgate/log.h"

#include <cstdio>

#include "ptzgate/systemd.h"

namespace ptzgate {
namespace {

bool toJournal = false;

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string logLine(Priority priority, std::string_view text, bool journal) {
  std::string line =
      journal ? "<" + std::to_string(static_cast<int>(priority)) + ">" : std::string("ptzgate: ");
  return line + printable(text) + "\n";
}

void setUpLog() { toJournal = stderrIsJournal(); }

void log(Priority priority, std::string_view text) {
  const std::string line = logLine(priority, text, toJournal);
  // Standard error is unbuffered: the line goes out in one write, whole among other writers'.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace ptzgate
