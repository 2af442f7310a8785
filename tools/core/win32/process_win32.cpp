// The OS layer on Windows: the process's set-up, the console's control events, threads, the way
// out, and the system's messages.
#include <windows.h>

#include <signal.h>

#include <cstdlib>
#include <vector>

#include "core/os.h"
#include "core/win32/console_win32.h"
#include "core/win32/os_win32.h"

// The C++ runtime's default terminate handler names the type of an uncaught exception, and links
// a demangler of 46 KB into ptzhost.exe for it. The tools are built without exceptions here and
// terminate only on a fault of their own, where the name would tell a user nothing: this
// definition takes the runtime's place, and the demangler stays out.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace ptztools {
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

}  // namespace

std::string systemMessage(DWORD code, const std::string& subject) {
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

namespace {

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

void prepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

// Writes to a missing standard handle fail by themselves here, and the C library says so.
bool standardOutputClosed() { return false; }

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

}  // namespace os
}  // namespace ptztools
