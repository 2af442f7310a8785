// Events, threads and the tour lock on the Win32 API. The handles are the system's own, so a host
// that reads the object's thread or event member gets a handle it can wait on.
#include <windows.h>

#include <new>

#include "platform/threads.h"

namespace platform {
namespace {

// CreateThread wants a WINAPI routine; the platform interface takes a plain one. The routine, its
// argument and the thread's reference on the module travel in a small record that the new thread
// frees before it runs the routine.
struct ThreadStart {
  ThreadProc proc;
  void* arg;
  HMODULE module;
};

DWORD WINAPI threadEntry(LPVOID parameter) {
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  const DWORD exitCode = start.proc(start.arg);
  // The thread's reference kept the module loaded while it ran; giving it up and ending in one
  // call never returns into code that may be unmapped by then.
  FreeLibraryAndExitThread(start.module, exitCode);
  return exitCode;
}

}  // namespace

EventHandle createEvent() {
  // Unnamed, reset by hand, not signalled.
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void signalEvent(EventHandle event) {
  if (event != nullptr) SetEvent(event);
}

WaitResult waitEvent(EventHandle event, uint32_t milliseconds) {
  if (event == nullptr) return WaitResult::Failed;
  switch (WaitForSingleObject(event, milliseconds)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signalled;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

void closeEvent(EventHandle event) {
  if (event != nullptr) CloseHandle(event);
}

ThreadHandle startThread(ThreadProc proc, void* arg) {
  // A reference on the module that contains this code (the DLL, or the program the code is linked
  // into), taken before the thread exists so that there is no moment it runs without one.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&threadEntry), &module)) {
    return nullptr;
  }
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, arg, module};
  if (start == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  HANDLE thread = CreateThread(nullptr, 0, &threadEntry, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    FreeLibrary(module);
  }
  return thread;
}

bool joinThread(ThreadHandle thread, uint32_t milliseconds) {
  if (WaitForSingleObject(thread, milliseconds == kWaitForever ? INFINITE : milliseconds) !=
      WAIT_OBJECT_0) {
    return false;
  }
  CloseHandle(thread);
  return true;
}

void abandonThread(ThreadHandle thread) {
  // Closing the handle does not touch the thread; its module reference keeps the code loaded.
  CloseHandle(thread);
}

uint64_t monotonicMicroseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

// A critical section: it works on every Windows a host of this driver family runs on, and the
// tour lock is only ever held to copy a few words.
static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 8,
              "the tour lock's storage must hold a critical section");

Lock::Lock() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
Lock::~Lock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

}  // namespace platform
