/*
 * Opens both ends of a pseudo-terminal in the constructor and holds the two descriptors until
 * destruction.
 */
#include "ptzsim/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/tty_settings.h"

namespace ptzsim {
namespace {

// Reads errno, so call it straight after the call that failed.
std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) throw failure("cannot create a pseudo-terminal");
  try {
    if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) throw failure("cannot set close-on-exec");
    // The host's end can be opened only once it has been granted and unlocked, so these two come
    // before the open below.
    if (grantpt(master_) != 0) throw failure("cannot grant the pseudo-terminal");
    if (unlockpt(master_) != 0) throw failure("cannot unlock the pseudo-terminal");
    const char* name = ptsname(master_);
    if (name == nullptr) throw failure("cannot name the pseudo-terminal");
    hostPath_ = name;
    hostEnd_ = open(hostPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hostEnd_ < 0) throw failure("cannot open " + hostPath_);
    const std::string problem = ptztools::applyLineSettings(hostEnd_, ptztools::LineSettings{});
    if (!problem.empty())
      throw std::runtime_error("cannot configure " + hostPath_ + ": " + problem);
  } catch (...) {
    // A constructor that throws gets no destructor call, so both descriptors are closed here;
    // hostEnd_ is still -1 if the failure came before its open.
    if (hostEnd_ >= 0) close(hostEnd_);
    close(master_);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (hostEnd_ >= 0) close(hostEnd_);
  if (master_ >= 0) close(master_);
}

}  // namespace ptzsim
