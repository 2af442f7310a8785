// The pseudo-terminal that stands in for a serial line.
#ifndef TOOLS_PTZSIM_PSEUDO_TERMINAL_H
#define TOOLS_PTZSIM_PSEUDO_TERMINAL_H

#include <string>

namespace ptzsim {

// A pseudo-terminal pair standing in for a serial line: the simulator reads the master end, a
// host opens the other end by its path as it would open a serial port.
class PseudoTerminal {
 public:
  // Creates the pair and puts the host's end in raw mode, so that a host that does not set the
  // line up itself still passes bytes unchanged. On failure error() names what failed.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& error() const { return error_; }
  int masterFd() const { return master_; }
  // The path a host opens, e.g. /dev/pts/3.
  const std::string& hostPath() const { return hostPath_; }

 private:
  int master_ = -1;
  // Our own handle on the host's end: without it the master reports an error (EIO on Linux)
  // whenever no host has the line open, and a host that reconnects would find a dead line.
  int hostEnd_ = -1;
  std::string hostPath_;
  std::string error_;
};

}  // namespace ptzsim

#endif
