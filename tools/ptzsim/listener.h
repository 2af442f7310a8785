// The simulated camera's line, read on the loop: frames as they complete, the held bytes of a
// frame cut short reported once the line has been quiet for a while, and what is left read at
// the end.
#ifndef TOOLS_PTZSIM_LISTENER_H
#define TOOLS_PTZSIM_LISTENER_H

#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <string>

#include "core/core.h"
#include "core/frame_stream.h"
#include "core/frames.h"
#include "core/report.h"
#include "ptzsim/receiver.h"

namespace ptzsim {

class Listener {
 public:
  // Reads `fd` (non-blocking), whose path `path` names it in messages.
  Listener(asio::io_context& io, int fd, const std::string& path, Receiver& receiver,
           ptztools::Reporter& reporter);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void start() { wait(); }

  // Reads what is there without waiting; false when the line failed.
  bool readAvailable();

  // The end: what is left on the line (when `readRest`), then the summary. Once.
  void finish(bool readRest);

  // 0, or 1 once the line failed.
  int status() const { return status_; }
  // Called when the line failed and the listener ended by itself.
  std::function<void()> onEnd;

 private:
  ptztools::FrameStreamParser::Sink sink();
  void wait();

  int fd_;
  std::string path_;
  Receiver& receiver_;
  ptztools::Reporter& reporter_;
  asio::posix::stream_descriptor line_;
  ptztools::Timer quiet_;
  ptztools::FrameStreamParser parser_;
  double t_ = 0;
  int status_ = 0;
  bool finished_ = false;
};

}  // namespace ptzsim

#endif
