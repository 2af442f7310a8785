/*
 * Keeps a pthread_mutex_t in the class's raw storage and forwards each operation to pthreads.
 */
#include <pthread.h>

#include "common/mutex.h"

namespace ptztools {
namespace {

pthread_mutex_t* native(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 8,
              "Mutex::storage_ cannot hold a pthread_mutex_t");

Mutex::Mutex() { pthread_mutex_init(native(storage_), nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(native(storage_)); }
void Mutex::lock() { pthread_mutex_lock(native(storage_)); }
// Does not block: a nonzero result, such as EBUSY for a mutex already held, means not acquired.
bool Mutex::try_lock() { return pthread_mutex_trylock(native(storage_)) == 0; }
void Mutex::unlock() { pthread_mutex_unlock(native(storage_)); }

}  // namespace ptztools
