#include "start_scan.h"

#include "level_kernels.h"

// On x86 the vector scans are built for their instruction sets whatever the build's baseline, and
// chosen when the processor runs them (kernels.h).
#if SWAPTEXT_X86
#include <immintrin.h>
#endif

namespace portable {

// The rule, one byte at a time.
void StartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                       StartMasks& masks) {
  const std::size_t length = ToFind.size();
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask possible = 0;
    for (std::size_t i = 0; i < WindowSize; ++i) {
      const char* c = bytes + k * WindowSize + i;
      const bool goesOn1 = length <= 1 || c[1] == ToFind[1];
      const bool goesOn2 = length <= 2 || c[2] == ToFind[2];
      const bool start =
          c[0] == ToFind[0] && (c[1] == ToFind[0] || (goesOn1 && (c[2] == ToFind[0] || goesOn2)));
      possible |= StartMask{start} << i;
    }
    masks[k] = possible;
  }
}

// The portable level has no cheaper look: its scan serves, and the look never does.
bool RareStartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                   StartMasks& masks) {
  StartScan(bytes, windows, ToFind, masks);
  return false;
}

}  // namespace portable

#if SWAPTEXT_X86
// The two scans below are PortableStartScan written for 16 and for 32 bytes at a time; the three
// change together. (Each needs its own target attribute, which a shared template or lambda would
// not take.)

namespace sse2 {

__attribute__((target("sse2"))) void StartScan(const char* bytes, std::size_t windows,
                                                   std::string_view ToFind, StartMasks& masks) {
  const std::size_t length = ToFind.size();
  const __m128i first = _mm_set1_epi8(ToFind[0]);
  const __m128i second = _mm_set1_epi8(length > 1 ? ToFind[1] : '\0');
  const __m128i third = _mm_set1_epi8(length > 2 ? ToFind[2] : '\0');
  const __m128i pastSecond = length > 1 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  const __m128i pastThird = length > 2 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  if (length == 1) {  // the rule comes down to the first character
    for (std::size_t k = 0; k < windows; ++k) {
      StartMask possible = 0;
      for (std::size_t chunk = 0; chunk < WindowSize; chunk += 16) {
        const char* c = bytes + k * WindowSize + chunk;
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        possible |=
            StartMask{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c0, first)))}
            << chunk;
      }
      masks[k] = possible;
    }
    return;
  }
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask possible = 0;
    for (std::size_t chunk = 0; chunk < WindowSize; chunk += 16) {
      const char* c = bytes + k * WindowSize + chunk;
      const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
      const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1));
      const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2));
      const __m128i goesOn1 = _mm_or_si128(_mm_cmpeq_epi8(c1, second), pastSecond);
      const __m128i goesOn2 = _mm_or_si128(_mm_cmpeq_epi8(c2, third), pastThird);
      const __m128i taken =
          _mm_or_si128(_mm_cmpeq_epi8(c1, first),
                       _mm_and_si128(goesOn1, _mm_or_si128(_mm_cmpeq_epi8(c2, first), goesOn2)));
      const __m128i start = _mm_and_si128(_mm_cmpeq_epi8(c0, first), taken);
      possible |= StartMask{static_cast<std::uint16_t>(_mm_movemask_epi8(start))} << chunk;
    }
    masks[k] = possible;
  }
}

}  // namespace sse2

namespace avx2 {

__attribute__((target("avx2"))) void StartScan(const char* bytes, std::size_t windows,
                                                   std::string_view ToFind, StartMasks& masks) {
  const std::size_t length = ToFind.size();
  const __m256i first = _mm256_set1_epi8(ToFind[0]);
  const __m256i second = _mm256_set1_epi8(length > 1 ? ToFind[1] : '\0');
  const __m256i third = _mm256_set1_epi8(length > 2 ? ToFind[2] : '\0');
  const __m256i pastSecond = length > 1 ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
  const __m256i pastThird = length > 2 ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
  if (length == 1) {  // the rule comes down to the first character
    for (std::size_t k = 0; k < windows; ++k) {
      StartMask possible = 0;
      for (std::size_t chunk = 0; chunk < WindowSize; chunk += 32) {
        const char* c = bytes + k * WindowSize + chunk;
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
        possible |= StartMask{static_cast<std::uint32_t>(
                        _mm256_movemask_epi8(_mm256_cmpeq_epi8(c0, first)))}
                    << chunk;
      }
      masks[k] = possible;
    }
    return;
  }
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask possible = 0;
    for (std::size_t chunk = 0; chunk < WindowSize; chunk += 32) {
      const char* c = bytes + k * WindowSize + chunk;
      const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
      __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 1));
      __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 2));
      // Held in registers: GCC would fold each load into both of its compares and read the
      // bytes twice, and the loads are what this loop waits on (12 % of an absent word's time).
      asm("" : "+x"(c1), "+x"(c2));
      const __m256i goesOn1 = _mm256_or_si256(_mm256_cmpeq_epi8(c1, second), pastSecond);
      const __m256i goesOn2 = _mm256_or_si256(_mm256_cmpeq_epi8(c2, third), pastThird);
      const __m256i taken = _mm256_or_si256(
          _mm256_cmpeq_epi8(c1, first),
          _mm256_and_si256(goesOn1, _mm256_or_si256(_mm256_cmpeq_epi8(c2, first), goesOn2)));
      const __m256i start = _mm256_and_si256(_mm256_cmpeq_epi8(c0, first), taken);
      possible |= StartMask{static_cast<std::uint32_t>(_mm256_movemask_epi8(start))} << chunk;
    }
    masks[k] = possible;
  }
}

}  // namespace avx2

// The looks of the rare scans, for 16 and for 32 bytes at a time, which change together.
// Each reads one byte past the windows, where the full scan reads two (StartScanReach). A look
// that serves clears the whole array of masks in fixed stores of its vector: a call to memset for
// its 256 bytes costs some C runtimes more than the look (Wine's stores 4 bytes at a time: 2 % of
// the 32-bit build's time on text without the word).

namespace sse2 {

__attribute__((target("sse2"))) bool RareStartScan(const char* bytes, std::size_t windows,
                                                       std::string_view ToFind, StartMasks& masks) {
  const __m128i first = _mm_set1_epi8(ToFind[0]);
  const __m128i second = _mm_set1_epi8(ToFind.size() > 1 ? ToFind[1] : ToFind[0]);
  // A one-character word starts wherever it stands: its look takes each byte as its own next.
  const std::size_t next = ToFind.size() > 1 ? 1 : 0;
  __m128i any = _mm_setzero_si128();
  // A window a turn, its vectors unrolled: 0.8-0.95 of the time of a vector a turn.
  for (const char* window = bytes; window < bytes + windows * WindowSize; window += WindowSize) {
    for (const char* c = window; c < window + WindowSize; c += 16) {
      __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + next));
      asm("" : "+x"(c1));  // one load for both compares, as in the full scan
      const __m128i goesOn = _mm_or_si128(_mm_cmpeq_epi8(c1, first), _mm_cmpeq_epi8(c1, second));
      any = _mm_or_si128(
          any,
          _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), first),
                        goesOn));
    }
  }
  if (_mm_movemask_epi8(any) == 0) {
    __m128i zero = _mm_setzero_si128();
    asm("" : "+x"(zero));  // else GCC makes the stores a memset again
    for (std::size_t k = 0; k < masks.size(); k += 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&masks[k]), zero);
    }
    return true;
  }
  StartScan(bytes, windows, ToFind, masks);
  return false;
}

}  // namespace sse2

namespace avx2 {

__attribute__((target("avx2"))) bool RareStartScan(const char* bytes, std::size_t windows,
                                                       std::string_view ToFind, StartMasks& masks) {
  const __m256i first = _mm256_set1_epi8(ToFind[0]);
  const __m256i second = _mm256_set1_epi8(ToFind.size() > 1 ? ToFind[1] : ToFind[0]);
  // A one-character word starts wherever it stands: its look takes each byte as its own next.
  const std::size_t next = ToFind.size() > 1 ? 1 : 0;
  __m256i any = _mm256_setzero_si256();
  // A window a turn, its vectors unrolled: 0.7-0.85 of the time of a vector a turn.
  for (const char* window = bytes; window < bytes + windows * WindowSize; window += WindowSize) {
    for (const char* c = window; c < window + WindowSize; c += 32) {
      __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + next));
      asm("" : "+x"(c1));  // one load for both compares, as in the full scan
      const __m256i goesOn =
          _mm256_or_si256(_mm256_cmpeq_epi8(c1, first), _mm256_cmpeq_epi8(c1, second));
      any = _mm256_or_si256(
          any, _mm256_and_si256(_mm256_cmpeq_epi8(
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), first),
                                goesOn));
    }
  }
  if (_mm256_testz_si256(any, any) != 0) {
    __m256i zero = _mm256_setzero_si256();
    asm("" : "+x"(zero));  // else GCC makes the stores a memset again
    for (std::size_t k = 0; k < masks.size(); k += 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&masks[k]), zero);
    }
    return true;
  }
  StartScan(bytes, windows, ToFind, masks);
  return false;
}

}  // namespace avx2

// Each vector scan covers a window in whole vectors, and each look clears the masks in them.
static_assert(WindowSize % 32 == 0);
static_assert(sizeof(StartMasks) % 32 == 0);
#endif
