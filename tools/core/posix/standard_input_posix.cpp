// The OS layer on POSIX: standard input.
#include <errno.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/core.h"
#include "core/os.h"
#include "core/posix/os_posix.h"

namespace ptztools {
namespace os {

struct StandardInput::Impl {
  explicit Impl(asio::io_context& io) : io(io), descriptor(io) {
    boost::system::error_code error;
    // A pipe, a terminal or a socket waits on the loop; a file or /dev/null cannot (epoll refuses
    // them) and never blocks a read.
    descriptor.assign(STDIN_FILENO, error);
    pollable = !error;
  }
  ~Impl() {
    boost::system::error_code ignored;
    if (pollable) descriptor.release();
  }
  asio::io_context& io;
  asio::posix::stream_descriptor descriptor;
  bool pollable = false;
  unsigned generation = 0;  // a cancelled read's completion is told apart by it
  char buffer[4096];
};

StandardInput::StandardInput(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
StandardInput::~StandardInput() = default;

bool StandardInput::terminal() const { return isatty(STDIN_FILENO) == 1; }

void StandardInput::read(Got got) {
  Impl& impl = *impl_;
  const unsigned generation = impl.generation;
  auto readNow = [&impl, generation, got = std::move(got)] {
    if (generation != impl.generation) return;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, impl.buffer, sizeof impl.buffer);
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN: someone else took what woke us; wait again.
      if (n < 0 && errno == EAGAIN && impl.pollable) {
        impl.descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [&impl, generation, got](const boost::system::error_code&) {
                                     if (generation != impl.generation) return;
                                     const ssize_t m =
                                         ::read(STDIN_FILENO, impl.buffer, sizeof impl.buffer);
                                     got(impl.buffer, m > 0 ? static_cast<std::size_t>(m) : 0);
                                   });
        return;
      }
      got(impl.buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      return;
    }
  };
  if (!impl.pollable) {
    asio::post(impl.io, std::move(readNow));
    return;
  }
  // Waited for, then read with a plain read(): the descriptor's own flags (shared with the
  // shell that started us) stay as they are.
  impl.descriptor.async_wait(
      asio::posix::descriptor_base::wait_read,
      [readNow = std::move(readNow)](const boost::system::error_code&) { readNow(); });
}

void StandardInput::cancel() {
  ++impl_->generation;
  boost::system::error_code ignored;
  if (impl_->pollable) impl_->descriptor.cancel(ignored);
}

}  // namespace os
}  // namespace ptztools
