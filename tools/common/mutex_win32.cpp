#include <windows.h>

#include "common/mutex.h"

namespace ptztools {
namespace {

SRWLOCK* native(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }

}  // namespace

static_assert(sizeof(SRWLOCK) <= 64 && alignof(SRWLOCK) <= 8,
              "Mutex::storage_ cannot hold an SRWLOCK");

// A slim lock needs no clean-up and cannot fail to be made.
Mutex::Mutex() { InitializeSRWLock(native(storage_)); }
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(native(storage_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(native(storage_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(native(storage_)); }

}  // namespace ptztools
