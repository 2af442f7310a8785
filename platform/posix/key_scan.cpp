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

// The first byte of the text has no delimiter before it and is looked at on its own: true when
// it is a candidate, else the scan goes on from the next one.
bool candidateAtStart(Span text, size_t* at, Span key) {
  if (*at != 0 || text.size == 0) return false;
  if (isCandidate(text.data, text.size, 0, key)) return true;
  *at = 1;
  return false;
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
  if (candidateAtStart(text, &at, key)) return 0;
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

// The wide scans go 128 bytes a step, in two 64-byte blocks, each giving a bit mask: bit i set
// where the key's first and last byte stand at the block's byte i with a delimiter right before
// it. With AVX-512 the next '[' comes from the C library's byte search, which costs next to
// nothing there (a fourth compare per block cost a quarter more). With AVX2 the steps compare for
// '[' themselves: there a second pass over the bytes costs more than the compare.
constexpr size_t kStep = 128;

// The search for '[' looks this far ahead at a time, so that a text with the key in many places
// (each a call of its own) is not searched to its end at every call. Whole steps, so that a
// window's steps end right at its end.
constexpr size_t kBracketWindow = 4096;
static_assert(kBracketWindow % kStep == 0, "a window is a whole number of steps");

// The first place of `mask` (bits from `base` on) before `limit` that is a candidate; false when
// there is none before `limit`.
inline bool candidateIn(uint64_t mask, size_t base, size_t limit, const char* d, size_t n, Span key,
                        size_t* found) {
  for (; mask != 0; mask &= mask - 1) {
    const size_t candidate = base + static_cast<size_t>(__builtin_ctzll(mask));
    if (candidate >= limit) return false;
    if (isCandidate(d, n, candidate, key)) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

// Scans whole steps from `*at` while `*at` < `limit` and a step fits in the text: the first
// candidate before `limit`, or `n` with `*at` where the steps stopped. For the AVX-512 steps the
// text holds no '[' before `limit`; the AVX2 steps find it.
typedef size_t (*StepScan)(const char* d, size_t n, size_t* at, size_t limit, Span key);

// AVX-512BW: three compares into bit masks per block.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline uint64_t blockAvx512(
    const char* at, size_t k, __m512i first, __m512i last, __m512i delimiter) {
  __mmask64 hit = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), first);
  hit = _mm512_mask_cmpeq_epi8_mask(hit, _mm512_loadu_si512(at + k - 1), last);
  return _mm512_mask_cmple_epu8_mask(hit, _mm512_loadu_si512(at - 1), delimiter);
}

__attribute__((target("avx512f,avx512bw"))) size_t stepsAvx512(const char* d, size_t n, size_t* at,
                                                               size_t limit, Span key) {
  const size_t k = key.size;
  const __m512i first = _mm512_set1_epi8(key.data[0]);
  const __m512i last = _mm512_set1_epi8(key.data[k - 1]);
  const __m512i delimiter = _mm512_set1_epi8(0x20);
  size_t found;
  size_t i = *at;
  for (; i < limit && i + k + kStep - 1 <= n; i += kStep) {
    const uint64_t low = blockAvx512(d + i, k, first, last, delimiter);
    const uint64_t high = blockAvx512(d + i + 64, k, first, last, delimiter);
    if ((low | high) == 0) continue;
    if (candidateIn(low, i, limit, d, n, key, &found) ||
        candidateIn(high, i + 64, limit, d, n, key, &found)) {
      return found;
    }
  }
  *at = i;
  return n;
}

// AVX2: per 32 bytes the key's first and last byte, the delimiter before (a signed compare: bytes
// from 0x80 pass too, which the candidate check then rejects) and the '['; the four vectors of a
// step are tested together, and their masks taken only when one has a bit set.
__attribute__((target("avx2"), always_inline)) inline __m256i hitsAvx2(const char* at, size_t k,
                                                                       __m256i first, __m256i last,
                                                                       __m256i aboveDelimiter,
                                                                       __m256i bracket) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i key = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(here, first),
                       _mm256_cmpeq_epi8(
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k - 1)), last)),
      _mm256_cmpgt_epi8(aboveDelimiter,
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1))));
  return _mm256_or_si256(key, _mm256_cmpeq_epi8(here, bracket));
}

__attribute__((target("avx2"), always_inline)) inline uint64_t maskAvx2(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

__attribute__((target("avx2"))) size_t stepsAvx2(const char* d, size_t n, size_t* at, size_t limit,
                                                 Span key) {
  const size_t k = key.size;
  const __m256i first = _mm256_set1_epi8(key.data[0]);
  const __m256i last = _mm256_set1_epi8(key.data[k - 1]);
  __m256i aboveDelimiter = _mm256_set1_epi8(0x21);
  // Kept opaque: the compiler would turn the one compare into a minimum and a compare.
  __asm__("" : "+x"(aboveDelimiter));
  const __m256i bracket = _mm256_set1_epi8('[');
  size_t found;
  size_t i = *at;
  for (; i < limit && i + k + kStep - 1 <= n; i += kStep) {
    const __m256i h0 = hitsAvx2(d + i, k, first, last, aboveDelimiter, bracket);
    const __m256i h1 = hitsAvx2(d + i + 32, k, first, last, aboveDelimiter, bracket);
    const __m256i h2 = hitsAvx2(d + i + 64, k, first, last, aboveDelimiter, bracket);
    const __m256i h3 = hitsAvx2(d + i + 96, k, first, last, aboveDelimiter, bracket);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
    if (_mm256_testz_si256(any, any)) continue;
    if (candidateIn(maskAvx2(h0, h1), i, limit, d, n, key, &found) ||
        candidateIn(maskAvx2(h2, h3), i + 64, limit, d, n, key, &found)) {
      return found;
    }
  }
  *at = i;
  return n;
}

size_t nextWide(Span text, size_t from, Span key, StepScan steps) {
  const char* d = text.data;
  const size_t n = text.size;
  const size_t k = key.size;
  size_t at = from;
  if (candidateAtStart(text, &at, key)) return 0;
  if (steps == stepsAvx2) {
    const size_t found = stepsAvx2(d, n, &at, n, key);
    return found < n ? found : nextKeyCandidatePortable(text, at, key);
  }
  while (at + k + kStep - 1 <= n) {
    const size_t windowEnd = n - at > kBracketWindow ? at + kBracketWindow : n;
    const void* bracket = memchr(d + at, '[', windowEnd - at);
    // Key candidates are taken before `limit` only: at the '[' (a candidate itself) or at the
    // window's end, where the next window starts.
    const size_t limit =
        bracket != nullptr ? static_cast<size_t>(static_cast<const char*>(bracket) - d) : windowEnd;
    const size_t found = steps(d, n, &at, limit, key);
    if (found < limit) return found;
    if (bracket != nullptr && at >= limit) return limit;
  }
  // The last bytes, and up to the '[' when it stands among them.
  return nextKeyCandidatePortable(text, at, key);
}

// Which wide compares the processor has and the system saves the registers of across switches.
StepScan widestSteps() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return nullptr;
  if (__get_cpuid_max(0, nullptr) < 7) return nullptr;
  __cpuid_count(7, 0, a, b, c, d);
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  (void)high;
  // The SSE, AVX, mask and both upper register states; for AVX2 the first two.
  if ((b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (low & 0xE6) == 0xE6) {
    return stepsAvx512;
  }
  if ((b & bit_AVX2) != 0 && (low & 0x6) == 0x6) return stepsAvx2;
  return nullptr;
}

// 0: not asked yet, 1: none, 2: AVX2, 3: AVX-512; the answer does not change while the process
// runs.
std::atomic<int> gWide{0};

StepScan wideSteps() {
  int known = gWide.load(std::memory_order_relaxed);
  if (known == 0) {
    const StepScan widest = widestSteps();
    known = widest == stepsAvx512 ? 3 : widest == stepsAvx2 ? 2 : 1;
    gWide.store(known, std::memory_order_relaxed);
  }
  return known == 3 ? stepsAvx512 : known == 2 ? stepsAvx2 : nullptr;
}

}  // namespace
#endif

size_t nextKeyCandidate(Span text, size_t from, Span key) {
#ifdef INI_SCAN_WIDE
  // The wide compares match bytes exactly; a key whose first or last byte has two cases takes the
  // portable scan, which folds them.
  if (!isLetter(static_cast<unsigned char>(key.data[0])) &&
      !isLetter(static_cast<unsigned char>(key.data[key.size - 1]))) {
    if (const StepScan steps = wideSteps()) return nextWide(text, from, key, steps);
  }
#endif
  return nextKeyCandidatePortable(text, from, key);
}

}  // namespace ini
