// Events, threads and the tour lock on the Win32 API. The handles are the system's own, so a host
// that reads the object's thread or event member gets a handle it can wait on.
#include <windows.h>

#include <new>

#include "platform/threads.h"

namespace platform {
namespace {

// CreateThread wants a WINAPI routine; the platform interface takes a plain one. The routine and
// its argument travel in a small record that the new thread frees before it runs the routine.
struct ThreadStart {
  ThreadProc proc;
  void* arg;
};

DWORD WINAPI threadEntry(LPVOID parameter) {
  ThreadStart* start = static_cast<ThreadStart*>(parameter);
  const ThreadStart copy = *start;
  delete start;
  return copy.proc(copy.arg);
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
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, arg};
  if (start == nullptr) return nullptr;
  HANDLE thread = CreateThread(nullptr, 0, &threadEntry, start, 0, nullptr);
  if (thread == nullptr) delete start;
  return thread;
}

bool joinThread(ThreadHandle thread, uint32_t milliseconds) {
  return WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
}

bool terminateThread(ThreadHandle thread, uint32_t exitCode) {
  // TerminateThread only starts the end of the thread; it is gone once its handle is signalled.
  // When the call fails the thread may have ended already, or it runs on.
  if (!TerminateThread(thread, exitCode)) return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  return WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
}

void closeThread(ThreadHandle thread) {
  if (thread != nullptr) CloseHandle(thread);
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
