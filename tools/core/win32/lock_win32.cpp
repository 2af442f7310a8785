// The OS layer on Windows: the slim lock and the condition behind core.h's Mutex.
#include <windows.h>

#include "core/lock.h"
#include "core/os.h"
#include "core/win32/os_win32.h"

namespace ptztools {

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
}  // namespace ptztools
