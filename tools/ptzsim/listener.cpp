/*
 * Drains the line each time the loop finds it readable, feeding the bytes to the frame parser,
 * whose events go to the receiver stamped with t_. t_ must therefore be set before each feed or
 * flush. While the parser holds part of a frame, a timer runs beside the wait and flushes those
 * bytes if the line stays quiet. A closed or failed line ends the listener through finish(false)
 * and onEnd.
 */
#include "ptzsim/listener.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

namespace ptzsim {
namespace {

// A frame on the wire takes 29 ms at 2400 bps; a line quiet for this long in the middle of one
// has cut it.
constexpr std::chrono::milliseconds kCutFrame(250);

}  // namespace

Listener::Listener(asio::io_context& io, int fd, const std::string& path, Receiver& receiver,
                   ptztools::Reporter& reporter)
    : fd_(fd), path_(path), receiver_(receiver), reporter_(reporter), line_(io, fd), quiet_(io) {}

// line_ would close the descriptor when destroyed; its owner closes it, so it is let go here
// first.
Listener::~Listener() { line_.release(); }

bool Listener::readAvailable() {
  for (;;) {
    uint8_t buffer[256];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      // The time a frame was seen: right after the read that completed it.
      t_ = receiver_.since(ptztools::Clock::now());
      parser_.feed(buffer, static_cast<std::size_t>(n), sink());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == 0) {
      reporter_.problem(path_ + " closed");
    } else {
      reporter_.problem("read from " + path_ + " failed: " + strerror(errno));
    }
    return false;
  }
}

void Listener::finish(bool readRest) {
  if (finished_) return;
  finished_ = true;
  quiet_.cancel();
  boost::system::error_code ignored;
  line_.cancel(ignored);
  if (readRest) readAvailable();
  t_ = receiver_.since(ptztools::Clock::now());
  // Bytes of an unfinished frame are flushed before the summary, so that its counts include them.
  parser_.flush(sink());
  receiver_.summary(t_);
}

ptztools::FrameStreamParser::Sink Listener::sink() {
  return [this](const ptztools::StreamEvent& e) { receiver_.event(e, t_); };
}

void Listener::wait() {
  if (parser_.pending()) {
    quiet_.expires_after(kCutFrame);
    quiet_.async_wait([this](const boost::system::error_code& error) {
      if (error || finished_) return;
      t_ = receiver_.since(ptztools::Clock::now());
      parser_.flush(sink());
    });
  }
  line_.async_wait(asio::posix::descriptor_base::wait_read,
                   [this](const boost::system::error_code& error) {
                     if (error || finished_) return;
                     // More bytes have come, and they may complete the held frame, so the timer
                     // must not flush it.
                     quiet_.cancel();
                     if (!readAvailable()) {
                       status_ = 1;
                       finish(false);
                       if (onEnd) onEnd();
                       return;
                     }
                     wait();
                   });
}

}  // namespace ptzsim
