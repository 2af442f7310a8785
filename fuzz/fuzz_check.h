// A failed check in a fuzz harness: says which and aborts, so libFuzzer keeps the input.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

[[noreturn]] inline void fuzzCheckFailed(const char* harness, const char* what) {
  fprintf(stderr, "%s: %s\n", harness, what);
  abort();
}

#define FUZZ_CHECK(harness, cond)                 \
  do {                                            \
    if (!(cond)) fuzzCheckFailed(harness, #cond); \
  } while (0)

#endif
