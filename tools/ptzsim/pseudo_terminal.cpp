/*
 * Opens a master, unlocks its other end and opens that too, then holds both until destruction. The
 * first step to fail leaves its text in error_, and what was opened is closed and set to -1, so
 * the destructor does not close it again.
 */
#include "ptzsim/pseudo_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/os.h"

namespace ptzsim {

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    error_ = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
    return;
  }
  // Returns false so that a step can record errno's text and leave the lambda below in one
  // statement.
  auto fail = [this](const std::string& what) {
    error_ = what + ": " + strerror(errno);
    return false;
  };
  const bool made = [&] {
    if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) return fail("cannot set close-on-exec");
    if (grantpt(master_) != 0) return fail("cannot grant the pseudo-terminal");
    if (unlockpt(master_) != 0) return fail("cannot unlock the pseudo-terminal");
    const char* name = ptsname(master_);
    if (name == nullptr) return fail("cannot name the pseudo-terminal");
    // ptsname returns static storage that a later call may overwrite, so the name is copied.
    hostPath_ = name;
    hostEnd_ = open(hostPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hostEnd_ < 0) return fail("cannot open " + hostPath_);
    const std::string problem = ptztools::os::applyLineSettings(hostEnd_, ptztools::LineSettings{});
    if (!problem.empty()) {
      error_ = "cannot configure " + hostPath_ + ": " + problem;
      return false;
    }
    return true;
  }();
  if (!made) {
    if (hostEnd_ >= 0) close(hostEnd_);
    close(master_);
    hostEnd_ = master_ = -1;
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (hostEnd_ >= 0) close(hostEnd_);
  if (master_ >= 0) close(master_);
}

}  // namespace ptzsim
