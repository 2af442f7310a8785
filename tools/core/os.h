// What Asio does not do, declared once here and built in a file per concern per OS, as in
// platform/ (core/posix/NAME_posix.cpp, core/win32/NAME_win32.cpp): the process's set-up, the
// signals or console events and threads (process), the exclusive open of a serial device with
// its settings kept and given back and the kernel's output queue (serial_device), standard input
// (standard_input), raw terminal mode and the screen (terminal), loading the module (library),
// a private folder (private_folder), the user's encoding (encoding), files and directories
// (files), and the lock behind core.h's Mutex (lock). Nothing here knows of frames, commands or
// cameras.
#ifndef TOOLS_CORE_OS_H
#define TOOLS_CORE_OS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pelcod_wire.h"

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost
namespace asio = boost::asio;

namespace ptztools {

// Serial line settings: the module's (GetCommParamEx), which both ends of a line must agree on.
struct LineSettings {
  uint32_t baudRate = PELCOD_LINE_BAUD;
  uint8_t dataBits = PELCOD_LINE_DATA_BITS;
  char parity = PELCOD_LINE_PARITY;  // 'N', 'E' or 'O'
  uint8_t stopBits = PELCOD_LINE_STOP_BITS;
};
// "2400 8N1"
std::string settingsText(const LineSettings& settings);

namespace os {

// Readies the process before anything is loaded or opened, so that neither its descriptors nor
// its output can end or stall the tool before it has stopped the camera. On POSIX: any of the
// standard descriptors 0-2 that is closed is opened on /dev/null (or the next file opened would
// take its number and be read as a script or written as a report), and output that nobody reads
// any more is a lost line, not SIGPIPE. On Windows: a DLL that fails to load gives an error, not
// a dialog box that waits for a click.
void prepareProcess();

// Whether standard output was closed when the process started (prepareProcess put /dev/null
// there), so that an answer written to it is known to be lost.
bool standardOutputClosed();

// The directory of the running program's own file (links resolved); empty when unknown.
std::string programDirectory();

// Starts taking the signals that end the process (see Loop): `take(signal)` runs on a thread of
// this layer for each one. POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM
// and the suspending SIGTSTP, SIGTTIN, SIGTTOU, blocked in every thread and taken by sigwait.
// Windows: the console's control events, Ctrl-C and Ctrl-Break as SIGINT, closing the console as
// SIGHUP (1). Returns an empty string or what failed.
std::string watchSignals(void (*take)(void* context, int signal), void* context);

// True for the signal that asks a daemon to reread its configuration (SIGHUP on POSIX; none on
// Windows, where closing the console is an end).
bool asksReread(int signal);

// True for a signal that suspends the process rather than ending it.
bool suspends(int signal);
// Suspends the process as the suspending signal would have; returns once it is continued.
void suspendNow();

// Runs `action` on a new thread and waits at most `bound` for it; the thread is left behind when
// it overruns (the process is about to end).
void runBounded(std::function<void()> action, std::chrono::milliseconds bound);
// Runs `action` on a new, detached thread.
void startThread(std::function<void()> action);
void sleepFor(std::chrono::milliseconds duration);
// Ends the process at once with `status`: no clean-up, which may be what hangs.
[[noreturn]] void exitNow(int status);

// A serial device taken for this program alone (an advisory lock every tool takes, and the
// tty's exclusive mode or the port's own sharing rule), set raw to the given settings, with the
// settings it had kept for restore().
class SerialDevice {
 public:
  // Opens `path`; on failure handle() is invalid and error() says why ("device busy: ...",
  // "cannot open ...: ...", "cannot configure ...: ..."). A path that is not a serial device
  // (a FIFO, a file) is refused without blocking.
  SerialDevice(const std::string& path, const LineSettings& settings);
  // Restores; does not close the handle (the serial_port that took it does).
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The handle for asio::serial_port::assign (an fd, a HANDLE opened for overlapped I/O).
  intptr_t handle() const { return handle_; }

  // Bytes written but not yet sent by the kernel or the port; 0 when it cannot tell.
  std::size_t outputQueued() const;
  // Discards what the kernel holds for sending (tcflush TCOFLUSH, PurgeComm).
  void flushOutput() const;
  // True once the device went away under us (a USB adapter pulled, the other end of a
  // pseudo-terminal closed), as the read side sees it: known without writing to it. Asks the
  // device and returns at once.
  bool hungUp() const;
  // The last frame of all, from any thread (a forced exit), also while the loop's thread is
  // inside a write: the device is taken from the loop (its later writes go nowhere), what the
  // kernel holds is discarded, `bytes` written in its place, waiting at most `bound`, and the
  // device restored. Output that was suspended (tcflow) is resumed for it: the camera must not
  // be left moving by a line that would otherwise never take the stop. False when the device
  // did not take the bytes.
  bool writeLast(const uint8_t* bytes, std::size_t count, std::chrono::milliseconds bound);
  // Gives the device its settings back and lets other programs in; the first call does it.
  // Safe from any thread.
  void restore();

  struct Saved;

 private:
  intptr_t handle_ = -1;
  std::string error_;
  Saved* saved_ = nullptr;
};

// Puts the tty `fd` in raw mode with these settings (POSIX): no echo, no line editing, no
// translation of bytes either way, no flow control, the modem lines ignored; checks that the
// device took every setting. Returns an empty string or what went wrong.
std::string applyLineSettings(int fd, const LineSettings& settings);

// The system's words for the last error of an OS call ("No such file or directory",
// "File not found (error 2)").
std::string lastError();

// Standard input, read in chunks on the loop: a pipe or a terminal asynchronously, a file or
// /dev/null (which never block) at once, a Windows pipe or console by a thread of its own.
class StandardInput {
 public:
  explicit StandardInput(asio::io_context& io);
  ~StandardInput();
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  // True when standard input is a terminal (a console on Windows).
  bool terminal() const;
  // Reads the next chunk: `got` runs on the loop with the bytes, or with none at the end of the
  // input (or an error, or a closed descriptor). One read at a time.
  using Got = std::function<void(const char* data, std::size_t size)>;
  void read(Got got);
  // Drops a pending read: its `got` never runs.
  void cancel();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// True when standard input is a terminal the keyboard mode can read (a console on Windows).
bool keyboardTerminal();

// Writes all of `text` to standard output (standard error when `error`), without stdio's buffer;
// false when the output failed.
bool writeOutput(bool error, const std::string& text);
// The terminal's width (standard output's, else standard input's); 0 when unknown.
std::size_t terminalColumns();

// Standard input in raw mode from construction to destruction: each key as it is typed, no echo,
// no line editing. Ctrl-C still raises SIGINT; the keys that would suspend the process or make
// it dump core are switched off: a stopped or crashed host cannot stop the camera. On Windows
// the console's mode, and StandardInput reads its key records as terminal bytes meanwhile.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  const std::string& error() const { return error_; }
  // The same restoring from any thread, at most once in effect; nothing when none lives.
  static void restoreNow();
  // Raw mode again after restoreNow() (the process was suspended and continued), while one
  // lives.
  static void reapply();

 private:
  std::string error_;
};

// A loaded shared library (the driver module).
class Library {
 public:
  // Loads `path`; a path without a directory is a file in the current directory, never one
  // found on the system's search path. On failure ok() is false and error() says why.
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool ok() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The exported function `name`, or null with error() set.
  void* symbol(const char* name);

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

// A new, empty folder of this process's own (under the system's folder for temporary files,
// open to this user alone) made the current directory from construction to destruction; then
// the former one is current again and the folder is removed with whatever was written in it.
// For a dry run: what the module would write relative to the current directory goes there.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Empty, or why the folder could not be made or entered (the current directory is unchanged).
  const std::string& error() const { return error_; }
  // The former current directory, absolute, with a separator at its end.
  const std::string& former() const { return former_; }

 private:
  std::string path_;
  std::string former_;
  std::string error_;
  intptr_t formerHandle_ = -1;  // POSIX: a descriptor of the former directory, to go back by
};

// The current directory; "." when unknown.
std::string currentDirectory();
// `path` as seen from the directory `base`: unchanged when absolute (on Windows also a drive's
// or a share's path) or empty.
std::string fromDirectory(const std::string& path, const std::string& base);
// Makes `path` the current directory; an empty string or what failed.
std::string enterDirectory(const std::string& path);
// A program that serves many clients takes the most open files it may (POSIX: the soft limit,
// often 1024, up to the hard one); nothing to do on Windows.
void raiseOpenFileLimit();
// The whole of the regular file `path`, at most `maxBytes` long, into `text`; false with
// `error` ("cannot open: ...", "not a regular file", "larger than N bytes"). A FIFO or a device
// is refused without blocking.
bool readSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& error);

// Text in the user's encoding (the locale's character set on POSIX, the ANSI code page on
// Windows), one character at a time.
// C0, DEL and C1 (U+0080 to U+009F): the code points a terminal takes as controls.
constexpr bool isControl(long code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
}

class CharacterReader {
 public:
  CharacterReader();
  ~CharacterReader();
  CharacterReader(const CharacterReader&) = delete;
  CharacterReader& operator=(const CharacterReader&) = delete;
  // The character at the start of `text` (not empty): its length in bytes and its Unicode code
  // point, or length 1 and -1 for a byte that starts no character.
  std::pair<std::size_t, long> next(std::string_view text);

 private:
  void* state_ = nullptr;
};

// True when `path` names something that exists.
bool exists(const std::string& path);
// What `path` is, links followed (as the module's file calls follow them).
enum class PathKind { Missing, Directory, File, Other };
PathKind pathKind(const std::string& path);
// True when `path` itself is a symbolic link (or, on Windows, a junction), whatever it leads to.
bool isLink(const std::string& path);
// Where the symbolic link `path` leads, as it was written; empty when it is no link or that
// cannot be read (on Windows, where it is not looked at).
std::string linkTarget(const std::string& path);
// Whether this process may read (or write) `path`.
bool mayAccess(const std::string& path, bool write);

}  // namespace os
}  // namespace ptztools

#endif
