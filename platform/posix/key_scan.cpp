#include "platform/posix/key_scan.h"

#include <stdint.h>
#include <string.h>

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define INI_SCAN_WIDE 1
#endif

namespace ini {
namespace {

bool isLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
unsigned char fold(unsigned char c) {
  return isLetter(c) ? static_cast<unsigned char>(c | 0x20) : c;
}

// The candidate rule of key_scan.h at one position.
bool isCandidate(const char* text, size_t size, size_t at, Span key) {
  if (text[at] == '[') return true;
  if (at + key.size > size) return false;
  if (at > 0 && static_cast<unsigned char>(text[at - 1]) > 0x20) return false;
  if (at + key.size < size) {
    const unsigned char after = static_cast<unsigned char>(text[at + key.size]);
    if (after > 0x20 && after != '=') return false;
  }
  for (size_t i = 0; i < key.size; ++i) {
    if (fold(static_cast<unsigned char>(text[at + i])) !=
        fold(static_cast<unsigned char>(key.data[i])))
      return false;
  }
  return true;
}

// Sixteen bytes at a time with the compiler's vector types (SSE2, NEON or plain code): a block
// is looked at byte by byte only where the key's first and last byte and the delimiter before it
// all match, or a '[' stands.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const char* at) {
  Bytes16 v;
  memcpy(&v, at, sizeof v);
  return v;
}

Bytes16 splat16(unsigned char c) {
  Bytes16 v;
  for (size_t i = 0; i < sizeof v; ++i) v[i] = c;
  return v;
}

}  // namespace

size_t nextKeyCandidatePortable(Span text, size_t from, Span key) {
  const char* d = text.data;
  const size_t n = text.size;
  const size_t k = key.size;
  size_t at = from;
  if (at == 0 && n > 0) {
    if (isCandidate(d, n, 0, key)) return 0;
    at = 1;
  }
  const unsigned char first = static_cast<unsigned char>(key.data[0]);
  const unsigned char last = static_cast<unsigned char>(key.data[k - 1]);
  // Letters compare with their case bit set on both sides.
  const Bytes16 firstCase = splat16(isLetter(first) ? 0x20 : 0);
  const Bytes16 lastCase = splat16(isLetter(last) ? 0x20 : 0);
  const Bytes16 firstWanted = splat16(fold(first));
  const Bytes16 lastWanted = splat16(fold(last));
  const Bytes16 delimiter = splat16(0x20);
  const Bytes16 bracket = splat16('[');
  for (; at + k + 15 <= n; at += 16) {
    const Bytes16 here = load16(d + at);
    const auto hit = ((load16(d + at - 1) <= delimiter) & ((here | firstCase) == firstWanted) &
                      ((load16(d + at + k - 1) | lastCase) == lastWanted)) |
                     (here == bracket);
    uint64_t halves[2];
    memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (size_t i = 0; i < 16; ++i) {
      if (hit[i] != 0 && isCandidate(d, n, at + i, key)) return at + i;
    }
  }
  for (; at < n; ++at) {
    if (isCandidate(d, n, at, key)) return at;
  }
  return n;
}

#ifdef INI_SCAN_WIDE
namespace {

// Bit i set: the key's first and last byte stand at `at` + i and a delimiter right before it.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __mmask64 wideBlock(
    const char* at, size_t k, __m512i first, __m512i last, __m512i delimiter) {
  __mmask64 hit = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), first);
  hit = _mm512_mask_cmpeq_epi8_mask(hit, _mm512_loadu_si512(at + k - 1), last);
  return _mm512_mask_cmple_epu8_mask(hit, _mm512_loadu_si512(at - 1), delimiter);
}

// The C library's byte search looks for the next '[' this far ahead at a time, so that a text
// with the key in many places (each a call of its own) is not searched to its end at every call.
// Whole 128-byte steps, so that a window's blocks end right at its end.
constexpr size_t kBracketWindow = 4096;
static_assert(kBracketWindow % 128 == 0, "a window is a whole number of steps");

// 128 bytes at a time with AVX-512's compares into bit masks: three compares per 64 bytes, two
// blocks in flight, and the next '[' from the C library's own byte search, which costs next to
// nothing (a fourth compare per block for it would cost a quarter more).
__attribute__((target("avx512f,avx512bw"))) size_t nextWide(Span text, size_t from, Span key) {
  const char* d = text.data;
  const size_t n = text.size;
  const size_t k = key.size;
  size_t at = from;
  if (at == 0 && n > 0) {
    if (isCandidate(d, n, 0, key)) return 0;
    at = 1;
  }
  const __m512i first = _mm512_set1_epi8(key.data[0]);
  const __m512i last = _mm512_set1_epi8(key.data[k - 1]);
  const __m512i delimiter = _mm512_set1_epi8(0x20);
  while (at < n && at + k + 127 <= n) {
    const size_t windowEnd = n - at > kBracketWindow ? at + kBracketWindow : n;
    const void* bracket = memchr(d + at, '[', windowEnd - at);
    // Key candidates are taken before `limit` only: at the '[' (a candidate itself) or at the
    // window's end, where the next window starts again.
    const size_t limit =
        bracket != nullptr ? static_cast<size_t>(static_cast<const char*>(bracket) - d) : windowEnd;
    for (; at < limit && at + k + 127 <= n; at += 128) {
      const __mmask64 low = wideBlock(d + at, k, first, last, delimiter);
      const __mmask64 high = wideBlock(d + at + 64, k, first, last, delimiter);
      if ((low | high) == 0) continue;
      for (__mmask64 hit = low; hit != 0; hit &= hit - 1) {
        const size_t candidate = at + static_cast<size_t>(__builtin_ctzll(hit));
        if (candidate >= limit) break;
        if (isCandidate(d, n, candidate, key)) return candidate;
      }
      for (__mmask64 hit = high; hit != 0; hit &= hit - 1) {
        const size_t candidate = at + 64 + static_cast<size_t>(__builtin_ctzll(hit));
        if (candidate >= limit) break;
        if (isCandidate(d, n, candidate, key)) return candidate;
      }
    }
    if (bracket != nullptr && at >= limit) return limit;
  }
  // The last bytes, and up to the '[' when it stands among them.
  return nextKeyCandidatePortable(text, at, key);
}

// Whether the processor has AVX-512BW and the system saves its registers across switches.
bool wideComparesUsable() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  if ((b & bit_AVX512F) == 0 || (b & bit_AVX512BW) == 0) return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  (void)high;
  return (low & 0xE6) == 0xE6;  // the SSE, AVX, mask and both upper register states
}

// 0: not asked yet; the answer does not change while the process runs.
std::atomic<int> gWide{0};

bool useWide() {
  int known = gWide.load(std::memory_order_relaxed);
  if (known == 0) {
    known = wideComparesUsable() ? 1 : -1;
    gWide.store(known, std::memory_order_relaxed);
  }
  return known > 0;
}

}  // namespace
#endif

size_t nextKeyCandidate(Span text, size_t from, Span key) {
#ifdef INI_SCAN_WIDE
  // The wide compares match bytes exactly; a key whose first or last byte has two cases takes the
  // portable scan, which folds them.
  if (!isLetter(static_cast<unsigned char>(key.data[0])) &&
      !isLetter(static_cast<unsigned char>(key.data[key.size - 1])) && useWide()) {
    return nextWide(text, from, key);
  }
#endif
  return nextKeyCandidatePortable(text, from, key);
}

}  // namespace ini
