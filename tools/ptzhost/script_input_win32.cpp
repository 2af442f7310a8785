#include <windows.h>

#include <cstdio>

#include "common/interrupts_win32.h"
#include "ptzhost/line_splitter.h"
#include "ptzhost/script_input.h"

namespace ptzhost {
namespace {

// Standard input, read by a thread of its own: Windows cannot wait on a pipe's handle for data,
// and a read blocks until some comes, so the main thread waits for the reader's hand-over and
// for an interrupt at once. The reader hands over one chunk at a time and waits until it has
// been taken. It may stay blocked in its read when the host ends; its state is never freed, so
// that it has nothing to lose then.
struct InputReader {
  HANDLE input = INVALID_HANDLE_VALUE;
  bool console = false;
  HANDLE ready = nullptr;  // set by the reader: a chunk, or the end
  HANDLE taken = nullptr;  // set by the main thread: read on
  char buffer[4096];
  DWORD size = 0;
  bool end = false;

  static DWORD WINAPI run(void* arg) {
    auto* reader = static_cast<InputReader*>(arg);
    for (;;) {
      DWORD got = 0;
      const BOOL ok = ReadFile(reader->input, reader->buffer, sizeof reader->buffer, &got, nullptr);
      // At a console Ctrl-C ends the read it interrupts with nothing; the end of input there is
      // Ctrl-Z (below). Elsewhere nothing read is the end (a broken pipe: the writer is gone).
      if (reader->console && got == 0) {
        if (ok || GetLastError() == ERROR_OPERATION_ABORTED) continue;
      }
      reader->size = got;
      reader->end = !ok || got == 0 || (reader->console && reader->buffer[0] == '\x1a');
      SetEvent(reader->ready);
      if (reader->end) return 0;
      WaitForSingleObject(reader->taken, INFINITE);
    }
  }
};

// The reader for this process's standard input, or null when there is none to read.
InputReader* startReader() {
  auto* reader = new InputReader;
  reader->input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  reader->console = GetConsoleMode(reader->input, &mode) != 0;
  reader->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  reader->taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (reader->input == nullptr || reader->input == INVALID_HANDLE_VALUE ||
      reader->ready == nullptr || reader->taken == nullptr) {
    return nullptr;
  }
  const HANDLE thread = CreateThread(nullptr, 0, &InputReader::run, reader, 0, nullptr);
  if (thread == nullptr) return nullptr;
  CloseHandle(thread);
  return reader;
}

}  // namespace

void runStandardInput(CommandRunner& runner, const ptztools::Interrupts& interrupts) {
  LineSplitter splitter;
  const LineSplitter::Sink runLine = [&](const LineSplitter::Line& line) {
    return runner.runLine(line) == CommandRunner::Next::Continue;
  };
  InputReader* reader = startReader();
  if (reader == nullptr) {
    // No standard input (a program started without one): an empty script.
    splitter.finish(runLine);
    return;
  }
  if (reader->console) std::printf("type help for the commands, quit or Ctrl-Z and Enter to end\n");
  const HANDLE interrupt = static_cast<HANDLE>(ptztools::interruptEvent());
  const HANDLE waits[2] = {reader->ready, interrupt};
  for (;;) {
    if (reader->console) {
      std::printf("ptz> ");
      std::fflush(stdout);
    }
    WaitForMultipleObjects(interrupt != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    if (interrupts.signal() != 0) return;
    if (reader->end) {
      if (reader->console) std::printf("\n");
      splitter.finish(runLine);
      return;
    }
    const bool more = splitter.feed(reader->buffer, reader->size, runLine);
    SetEvent(reader->taken);
    if (!more) return;
  }
}

}  // namespace ptzhost
