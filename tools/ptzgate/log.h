// The gateway's log: one line per event on standard error. Under systemd the journal takes the
// stream, and each line starts with its priority as sd-daemon defines it ("<3>" error, "<4>"
// warning, "<6>" info), which the journal keeps (journalctl -p) and takes off; otherwise a
// line is "ptzgate: " and the text, as a person at a terminal reads it.
#ifndef TOOLS_PTZGATE_LOG_H
#define TOOLS_PTZGATE_LOG_H

#include <string>
#include <string_view>

namespace ptzgate {

enum class Priority { Error = 3, Warning = 4, Info = 6 };

// The line as it is written, with its line end, prefixed for the journal or for a person. Each
// control character of the text (a line end among them) is shown as \xNN, as the tools quote
// words from outside, so that a name from a login cannot end the line early or forge one.
std::string logLine(Priority priority, std::string_view text, bool journal);

// Decides, once at the start, whether standard error is the journal (stderrIsJournal()).
void setUpLog();
// Writes one line, whole, in one write to standard error.
void log(Priority priority, std::string_view text);
inline void logError(std::string_view text) { log(Priority::Error, text); }
inline void logWarning(std::string_view text) { log(Priority::Warning, text); }
inline void logInfo(std::string_view text) { log(Priority::Info, text); }

}  // namespace ptzgate

#endif
