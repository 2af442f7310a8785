// The OS layer on Windows: slim locks, the console's control events, COM ports, a reader thread
// for standard input, LoadLibrary.
#include <windows.h>

#include <signal.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/console_win32.h"
#include "core/os.h"

// The C++ runtime's default terminate handler names the type of an uncaught exception, and links
// a demangler of 46 KB into ptzhost.exe for it. The tools are built without exceptions here and
// terminate only on a fault of their own, where the name would tell a user nothing: this
// definition takes the runtime's place, and the demangler stays out.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace ptztools {

// ---- the lock ----

namespace {
SRWLOCK* nativeMutex(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }
CONDITION_VARIABLE* nativeCondition(unsigned char* storage) {
  return reinterpret_cast<CONDITION_VARIABLE*>(storage);
}
}  // namespace

static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64,
              "the lock's storage cannot hold the Win32 objects");

// A slim lock needs no clean-up and cannot fail to be made.
Mutex::Mutex() { InitializeSRWLock(nativeMutex(storage_)); }
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(nativeMutex(storage_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(nativeMutex(storage_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(nativeMutex(storage_)); }

Condition::Condition() { InitializeConditionVariable(nativeCondition(storage_)); }
Condition::~Condition() = default;
void Condition::waitFor(Mutex& mutex, std::chrono::milliseconds timeout) {
  SleepConditionVariableSRW(nativeCondition(storage_), nativeMutex(mutex.storage_),
                            static_cast<DWORD>(timeout.count()), 0);
}
void Condition::notifyAll() { WakeAllConditionVariable(nativeCondition(storage_)); }

namespace os {
namespace {

// FormatMessageA speaks the ANSI code page; a console shows its own (the OEM one, as a rule), in
// which the same bytes of a translated message would be other letters.
std::string inConsoleCodePage(const std::string& text) {
  const UINT console = GetConsoleOutputCP();
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii || console == 0 || console == GetACP()) return text;
  const int wide =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::vector<wchar_t> utf16(static_cast<std::size_t>(wide));
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), utf16.data(), wide);
  const int narrow =
      WideCharToMultiByte(console, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return text;
  std::string out(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(console, 0, utf16.data(), wide, &out[0], narrow, nullptr, nullptr);
  return out;
}

// The system's own words for `code` on one line, with the code itself: "File not found (error
// 2)". A message that names its subject with %1 gets `subject` there.
std::string systemMessage(DWORD code, const std::string& subject = "") {
  char* buffer = nullptr;
  // The inserts are left as they are: filled in by FormatMessage, a message whose inserts the
  // caller did not foresee would read memory that is not there.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : "";
  if (buffer != nullptr) LocalFree(buffer);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  const std::string named = subject.empty() ? "the file" : subject;
  for (std::size_t at = text.find("%1"); at != std::string::npos;
       at = text.find("%1", at + named.size()))
    text.replace(at, 2, named);
  const std::string number = "error " + std::to_string(code);
  return text.empty() ? number : inConsoleCodePage(text) + " (" + number + ")";
}

DWORD WINAPI runFunction(void* arg) {
  auto* action = static_cast<std::function<void()>*>(arg);
  (*action)();
  delete action;
  return 0;
}

HANDLE spawn(std::function<void()> action) {
  auto* heap = new std::function<void()>(std::move(action));
  const HANDLE thread = CreateThread(nullptr, 0, runFunction, heap, 0, nullptr);
  if (thread == nullptr) delete heap;
  return thread;
}

// The console calls its handler without a context of ours.
void (*gTake)(void*, int) = nullptr;
void* gContext = nullptr;

BOOL WINAPI onControlEvent(DWORD type) {
  if (gTake == nullptr) return FALSE;
  // Ctrl-C and Ctrl-Break count as SIGINT, closing the console (or the session) as the hang-up
  // of a POSIX terminal, so that the tools end the same way and with the same status (130,
  // 129) on both. MinGW has no SIGHUP; its number is the same everywhere.
  constexpr int kHangUp = 1;
  const bool closing =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  gTake(gContext, closing ? kHangUp : SIGINT);
  // Windows ends the process as soon as the handler returns from a closing event: it returns
  // never, and the shutdown (or its bound) ends the process first.
  if (closing) Sleep(INFINITE);
  return TRUE;  // handled: Ctrl-C and Ctrl-Break leave the process running
}

}  // namespace

// ---- the process ----

void prepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

std::string programDirectory() {
  std::vector<char> exe(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0) return "";
    if (length < exe.size()) {
      std::string dir(exe.data(), length);
      dir.erase(dir.find_last_of("\\/") + 1);
      return dir;
    }
    exe.resize(exe.size() * 2);  // cut short: a longer path
  }
}

std::string watchSignals(void (*take)(void*, int), void* context) {
  gTake = take;
  gContext = context;
  // A console that was told to ignore Ctrl-C for this process (a new process group) keeps doing
  // so, as an ignored SIGINT stays ignored on POSIX; the other events still come.
  if (!SetConsoleCtrlHandler(onControlEvent, TRUE))
    return "cannot take the console's control events: " + systemMessage(GetLastError());
  return "";
}

void runBounded(std::function<void()> action, std::chrono::milliseconds bound) {
  const HANDLE thread = spawn(std::move(action));
  if (thread == nullptr) return;
  WaitForSingleObject(thread, static_cast<DWORD>(bound.count()));
  CloseHandle(thread);
}

void startThread(std::function<void()> action) {
  const HANDLE thread = spawn(std::move(action));
  if (thread != nullptr) CloseHandle(thread);
}

bool asksReread(int) { return false; }
bool suspends(int) { return false; }
void suspendNow() {}

void sleepFor(std::chrono::milliseconds duration) { Sleep(static_cast<DWORD>(duration.count())); }

// At once, as _exit does on POSIX: no clean-up of the C runtime or the DLLs, either of which
// may be what hangs.
void exitNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);  // not reached: the process has ended
}

std::string lastError() { return systemMessage(GetLastError()); }

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

PathKind pathKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) ? PathKind::Other : PathKind::File;
}

bool isLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string linkTarget(const std::string&) { return ""; }

bool mayAccess(const std::string& path, bool write) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder's read-only flag does not keep files out of it; whether a store worked is told by
  // reading it back.
  if (write)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY);
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// ---- the user's encoding ----

CharacterReader::CharacterReader() = default;
CharacterReader::~CharacterReader() = default;

std::pair<std::size_t, long> CharacterReader::next(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {1, first};
  const std::size_t length =
      text.size() > 1 && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[0])) ? 2 : 1;
  wchar_t c = 0;
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(length), &c,
                          1) != 1)
    return {1, -1};
  return {length, static_cast<long>(c)};
}

// ---- the serial device ----

namespace {

const char kDevicePrefix[] = "\\\\.\\";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "COM3", "com12" and "\\.\COM12" all name a port; CreateFile finds COM1 to COM9 by their short
// names only, so every COM port is opened by its device path. Anything else (another device's
// path) is taken as given.
std::string devicePath(const std::string& port) {
  bool comPort = port.size() > 3 && (port[0] == 'C' || port[0] == 'c') &&
                 (port[1] == 'O' || port[1] == 'o') && (port[2] == 'M' || port[2] == 'm');
  for (std::size_t i = 3; comPort && i < port.size(); ++i)
    comPort = std::isdigit(static_cast<unsigned char>(port[i])) != 0;
  return comPort ? kDevicePrefix + port : port;
}

// The name of the lock that every tool takes for the port: the same for every spelling.
std::string lockName(const std::string& path) {
  std::string name = startsWith(path, kDevicePrefix) ? path.substr(4) : path;
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '\\') c = '/';  // a backslash would name a namespace
  }
  return "Global\\ptzhost-line-" + name;
}

bool takenByAnother(DWORD error) {
  // Windows refuses a second open of a COM port with "access denied"; other drivers speak of
  // sharing.
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// The port's settings, checked before anything is changed: a DCB takes any number.
std::string unsupported(const LineSettings& s) {
  if (s.dataBits < 5 || s.dataBits > 8)
    return "unsupported data bits " + std::to_string(s.dataBits);
  if (s.stopBits != 1 && s.stopBits != 2)
    return "unsupported stop bits " + std::to_string(s.stopBits);
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return std::string("unsupported parity '") + s.parity + "'";
  return "";
}

}  // namespace

struct SerialDevice::Saved {
  HANDLE lock = nullptr;
  DCB settings{};
  COMMTIMEOUTS timeouts{};
  std::atomic<bool> restored{false};
};

namespace {

// Sets the line: rate and frame from the module, binary, no flow control of any kind (a camera
// line has no handshake wires, and 0x11/0x13 are ordinary bytes of a frame), DTR and RTS on for
// adapters that draw power from them or key an RS-485 driver. Returns what went wrong, or an
// empty string.
std::string apply(HANDLE handle, const DCB& saved, const LineSettings& s) {
  DCB dcb = saved;
  dcb.BaudRate = s.baudRate;
  dcb.ByteSize = s.dataBits;
  dcb.Parity = s.parity == 'E' ? EVENPARITY : s.parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = s.parity != 'N';
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  const std::string wanted = settingsText(s);
  if (!SetCommState(handle, &dcb))
    return "the port refused " + wanted + ": " + systemMessage(GetLastError());
  // SetCommState may succeed with a rate the port rounds to one of its own.
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!GetCommState(handle, &applied))
    return "reading the settings back: " + systemMessage(GetLastError());
  if (applied.BaudRate != dcb.BaudRate || applied.ByteSize != dcb.ByteSize ||
      applied.Parity != dcb.Parity || applied.StopBits != dcb.StopBits) {
    return "the port refused " + wanted;
  }
  // Reads (none are made) return at once; a write may take its bytes' time on the wire and a
  // second more, so that a port that stopped sending fails the write rather than hang it.
  const DWORD byteMs = static_cast<DWORD>(
      (1000u * (1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits) + s.baudRate - 1) /
      s.baudRate);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = byteMs + 1;
  timeouts.WriteTotalTimeoutConstant = 1000;
  if (!SetCommTimeouts(handle, &timeouts))
    return "setting the write time-out: " + systemMessage(GetLastError());
  return "";
}

}  // namespace

// Two hosts on one line would interleave their frames, so the port is taken two ways: opened
// without sharing, which Windows' own serial driver enforces, and a named lock that every tool
// takes before it touches the port, for drivers (and Wine) that let a second program in. The
// port's settings and time-outs at open are given back at restore.
SerialDevice::SerialDevice(const std::string& port, const LineSettings& settings) {
  const std::string path = devicePath(port);
  saved_ = new Saved;
  SetLastError(ERROR_SUCCESS);
  saved_->lock = CreateMutexA(nullptr, FALSE, lockName(path).c_str());
  const DWORD lockError = GetLastError();
  if (saved_->lock == nullptr || lockError == ERROR_ALREADY_EXISTS) {
    const bool exists = saved_->lock != nullptr;
    if (exists) CloseHandle(saved_->lock);
    saved_->lock = nullptr;
    error_ = exists || lockError == ERROR_ACCESS_DENIED
                 ? "device busy: " + port + " is in use by another ptzhost"
                 : "cannot lock " + port + ": " + systemMessage(lockError);
    return;
  }
  // Overlapped: the loop waits for its writes on an I/O completion port.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    error_ = takenByAnother(error)
                 ? "device busy: " + port + " is in use by another program: " + systemMessage(error)
                 : "cannot open " + port + ": " + systemMessage(error);
    return;
  }
  saved_->settings.DCBlength = sizeof saved_->settings;
  if (!GetCommState(handle, &saved_->settings) || !GetCommTimeouts(handle, &saved_->timeouts)) {
    error_ = "cannot configure " + port + ": not a serial port: " + systemMessage(GetLastError());
    CloseHandle(handle);
    return;
  }
  std::string problem = unsupported(settings);
  if (problem.empty()) {
    problem = apply(handle, saved_->settings, settings);
    if (!problem.empty()) {
      SetCommTimeouts(handle, &saved_->timeouts);
      SetCommState(handle, &saved_->settings);
    }
  }
  if (!problem.empty()) {
    error_ = "cannot configure " + port + ": " + problem;
    CloseHandle(handle);
    return;
  }
  // Whatever an earlier user left in the buffers is not ours to send.
  PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  handle_ = reinterpret_cast<intptr_t>(handle);
}

SerialDevice::~SerialDevice() {
  restore();
  if (saved_->lock != nullptr) CloseHandle(saved_->lock);  // for the next tool
  delete saved_;
}

std::size_t SerialDevice::outputQueued() const {
  COMSTAT status{};
  DWORD errors = 0;
  if (handle_ == -1 || !ClearCommError(reinterpret_cast<HANDLE>(handle_), &errors, &status))
    return 0;
  return status.cbOutQue;
}

void SerialDevice::flushOutput() const {
  if (handle_ != -1) PurgeComm(reinterpret_cast<HANDLE>(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialDevice::writeLast(const uint8_t* bytes, std::size_t count,
                             std::chrono::milliseconds bound) {
  if (handle_ == -1) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  // The low bit of the event handle keeps this write's completion off the loop's port.
  overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped.hEvent) | 1);
  DWORD written = 0;
  bool ok = WriteFile(handle, bytes, static_cast<DWORD>(count), &written, &overlapped) != 0;
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    ok = WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(bound.count())) ==
             WAIT_OBJECT_0 &&
         GetOverlappedResult(handle, &overlapped, &written, FALSE) != 0;
    if (!ok) CancelIoEx(handle, &overlapped);
  }
  CloseHandle(reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped.hEvent) & ~1u));
  return ok && written == count;
}

void SerialDevice::restore() {
  if (saved_ == nullptr || handle_ == -1 || saved_->restored.exchange(true)) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // A port that went away takes neither; there is nothing left to give back then.
  SetCommTimeouts(handle, &saved_->timeouts);
  SetCommState(handle, &saved_->settings);
}

// ---- standard input ----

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

// ---- the terminal: console_win32.cpp ----

// ---- a private folder ----

namespace {

// Removes `path` with everything under it. A junction or a link is removed, never followed.
void removeTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0)
          names.push_back(entry.cFileName);
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
    for (const std::string& name : names) removeTree(path + "\\" + name);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

PrivateFolder::PrivateFolder() {
  char former[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof former, former);
  if (length == 0 || length >= sizeof former) {
    error_ = "cannot tell the current folder: " + systemMessage(GetLastError(), ".");
    return;
  }
  former_ = std::string(former, length);
  if (former_.back() != '\\') former_ += '\\';
  // The user's own folder for temporary files.
  char temporary[MAX_PATH + 1];
  const DWORD tempLength = GetTempPathA(sizeof temporary, temporary);
  if (tempLength == 0 || tempLength >= sizeof temporary) {
    error_ = "cannot find the folder for temporary files: " + systemMessage(GetLastError(), "");
    return;
  }
  for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::string name = std::string(temporary, tempLength) + "ptzhost-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      path_ = name;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      error_ =
          "cannot make a private folder (" + name + "): " + systemMessage(GetLastError(), name);
      return;
    }
  }
  if (path_.empty() || !SetCurrentDirectoryA(path_.c_str())) {
    error_ =
        "cannot enter a private folder (" + path_ + "): " + systemMessage(GetLastError(), path_);
    if (!path_.empty()) RemoveDirectoryA(path_.c_str());
    path_.clear();
    return;
  }
  formerHandle_ = 0;
}

PrivateFolder::~PrivateFolder() {
  if (formerHandle_ < 0) return;
  // Out of the folder in any case, so that it can go.
  if (!SetCurrentDirectoryA(former_.c_str())) SetCurrentDirectoryA("\\");
  removeTree(path_);
}

// ---- the module ----

namespace {

// The full path of `path` taken from the current directory. LoadLibrary searches the system's
// directories and PATH for a bare name, and would load some other file of that name.
std::string fullPath(const std::string& path) {
  const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return "";
  std::vector<char> full(length + 1);
  const DWORD written = GetFullPathNameA(path.c_str(), length + 1, full.data(), nullptr);
  if (written == 0 || written > length) return "";
  return std::string(full.data(), written);
}

}  // namespace

Library::Library(const std::string& path) : path_(path) {
  const std::string file = fullPath(path);
  if (file.empty()) {
    error_ = "cannot load module " + path + ": " + systemMessage(GetLastError(), path);
    return;
  }
  // LOAD_WITH_ALTERED_SEARCH_PATH: DLLs the module needs are looked for beside it first.
  handle_ = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr)
    error_ = "cannot load module " + path + ": " + systemMessage(GetLastError(), path);
}

Library::~Library() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::symbol(const char* name) {
  const FARPROC found = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (found == nullptr) {
    error_ = "module " + path_ + " has no " + name + ": " + systemMessage(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(found));
}

// ---- files and directories ----

std::string currentDirectory() {
  char buffer[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : ".";
}

std::string fromDirectory(const std::string& path, const std::string& base) {
  const bool separator = !path.empty() && (path[0] == '\\' || path[0] == '/');
  const bool drive =
      path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  return path.empty() || separator || drive ? path : base + "\\" + path;
}

std::string enterDirectory(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) ? "" : lastError();
}

void raiseOpenFileLimit() {}

bool readSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + lastError();
    return false;
  }
  LARGE_INTEGER size{};
  // A pipe or a device would block the reader or never end.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    error = "not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    CloseHandle(file);
    error = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD got = 0;
    if (!ReadFile(file, &text[done], static_cast<DWORD>(text.size() - done), &got, nullptr) ||
        got == 0)
      break;
    done += got;
  }
  CloseHandle(file);
  text.resize(done);
  return true;
}

}  // namespace os
}  // namespace ptztools
