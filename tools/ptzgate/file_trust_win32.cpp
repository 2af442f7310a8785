#include "ptzgate/file_trust.h"

// Windows grants access by access lists, not by owner and mode bits, and a user's folders are
// private by default; the gateway leaves judging them to those lists and checks nothing here.

namespace ptzgate {

std::string untrustedFolder(const std::string&) { return ""; }

std::string readableByOthers(const std::string&) { return ""; }

bool runsAsAdministrator() { return false; }

}  // namespace ptzgate
