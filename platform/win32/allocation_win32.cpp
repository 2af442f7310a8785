// The module's allocation functions. The module never throws (it is built without exceptions and
// allocates with std::nothrow), yet the C++ runtime's nothrow operator new is written as a
// try/catch around the throwing one, which alone would link the runtime's whole exception
// machinery and unwinder into the DLL. These replacements go straight to the C runtime's heap
// (msvcrt), the heap the runtime's own versions use as well, and keep the module small.
#include <stdlib.h>

#include <new>

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
