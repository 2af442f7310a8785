// The OS layer on Windows: standard input.
#include <windows.h>

#include <boost/asio/executor_work_guard.hpp>
#include <memory>
#include <mutex>

#include "core/core.h"
#include "core/os.h"
#include "core/win32/console_win32.h"
#include "core/win32/os_win32.h"

namespace ptztools {
namespace os {

// Standard input, read by a thread of its own: Windows cannot wait on a pipe's handle for data,
// and a read blocks until some comes. The reader hands over one chunk at a time and waits until
// the next read is asked for. It may stay blocked in its read when the tool ends; its state is
// never freed, so that it has nothing to lose then.
struct Reader {
  HANDLE input = INVALID_HANDLE_VALUE;
  bool console = false;
  HANDLE more = nullptr;  // set by the loop: read on
  Mutex mutex;            // guards the fields below
  asio::io_context* io = nullptr;
  StandardInput::Got got;
  unsigned generation = 0;
  // Keeps the loop running while a read is asked for: the reader's hand-over is the loop's only
  // work then. Touched on the loop only.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  char buffer[4096];

  void run() {
    for (;;) {
      DWORD size = 0;
      const BOOL ok = console && consoleKeysMode()
                          ? readConsoleKeys(input, buffer, sizeof buffer, &size)
                          : ReadFile(input, buffer, sizeof buffer, &size, nullptr);
      // At a console Ctrl-C ends the read it interrupts with nothing; the end of input there is
      // Ctrl-Z (below). Elsewhere nothing read is the end (a broken pipe: the writer is gone).
      if (console && size == 0 && (ok || GetLastError() == ERROR_OPERATION_ABORTED)) continue;
      const bool end = !ok || size == 0 || (console && buffer[0] == '\x1a');
      {
        std::lock_guard<Mutex> lock(mutex);
        if (io == nullptr) return;
        const unsigned seen = generation;
        asio::post(*io, [this, seen, end, size] {
          StandardInput::Got deliver;
          {
            std::lock_guard<Mutex> lock(mutex);
            if (seen != generation || !got) return;
            deliver = std::move(got);
            got = nullptr;
          }
          work.reset();
          deliver(buffer, end ? 0 : size);
        });
      }
      if (end) return;
      WaitForSingleObject(more, INFINITE);
    }
  }
};

struct StandardInput::Impl {
  Reader* reader = nullptr;
  bool started = false;
  asio::io_context& io;
  explicit Impl(asio::io_context& context) : io(context) {
    reader = new Reader;
    reader->input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    reader->console = GetConsoleMode(reader->input, &mode) != 0;
    reader->more = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    reader->io = &io;
  }
  ~Impl() {
    {
      std::lock_guard<Mutex> lock(reader->mutex);
      reader->io = nullptr;
      reader->got = nullptr;
      ++reader->generation;
    }
    reader->work.reset();
  }
};

StandardInput::StandardInput(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
StandardInput::~StandardInput() = default;

bool StandardInput::terminal() const { return impl_->reader->console; }

void StandardInput::read(Got got) {
  Reader* reader = impl_->reader;
  {
    std::lock_guard<Mutex> lock(reader->mutex);
    reader->got = std::move(got);
  }
  reader->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      impl_->io.get_executor());
  if (reader->input == nullptr || reader->input == INVALID_HANDLE_VALUE ||
      reader->more == nullptr) {
    // No standard input (a program started without one): an empty script.
    asio::post(impl_->io, [reader] {
      StandardInput::Got deliver;
      {
        std::lock_guard<Mutex> lock(reader->mutex);
        deliver = std::move(reader->got);
        reader->got = nullptr;
      }
      reader->work.reset();
      if (deliver) deliver(reader->buffer, 0);
    });
    return;
  }
  if (!impl_->started) {
    impl_->started = true;
    startThread([reader] { reader->run(); });
  } else {
    SetEvent(reader->more);
  }
}

void StandardInput::cancel() {
  {
    std::lock_guard<Mutex> lock(impl_->reader->mutex);
    impl_->reader->got = nullptr;
    ++impl_->reader->generation;
  }
  impl_->reader->work.reset();
}

}  // namespace os
}  // namespace ptztools
