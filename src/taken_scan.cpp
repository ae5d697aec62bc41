#include "taken_scan.h"

#include "level_kernels.h"

#include <array>
#include <bit>
#include <cstdint>

#if SWAPTEXT_X86
#if SWAPTEXT_SIMDE
// For tests: the same kernels carried out by SIMDe's portable code (its native aliases take the
// intrinsics' own names), so that they run on any x86 processor; built for the baseline.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define SWAPTEXT_AVX512(features)
#else
#include <immintrin.h>
#define SWAPTEXT_AVX512(features) __attribute__((target(features)))
#endif
#endif

#if SWAPTEXT_X86
namespace {

// The powers of jump: 2^Powers steps pass any window.
constexpr int Powers = 6;
static_assert(std::size_t{1} << Powers == WindowSize);
// The longest jump, from a window's last place, stays in the second table of the permutation.
static_assert(WindowSize + TakenScanMaxLength < 2 * WindowSize);

// The places of a window, then those of the next: the second half keeps a place past the
// window where it is, as the second table of a two-table permutation.
constexpr std::array<std::uint8_t, 2 * WindowSize> WindowPlaces = [] {
  std::array<std::uint8_t, 2 * WindowSize> places{};
  for (std::size_t p = 0; p < places.size(); ++p) {
    places[p] = static_cast<std::uint8_t>(p);
  }
  return places;
}();

// jump and its powers for each window of a segment: powers[k][i] = jump^(2^i) of window k.
using Powers64 =
    std::array<std::array<std::array<std::uint8_t, WindowSize>, Powers + 1>, SegmentWindows>;

// Steps 1 and 2 for a window: returns its whole occurrences of ToFind, and sets `first` to the
// places of ToFind's first character.
SWAPTEXT_AVX512("avx512f,avx512bw,avx512vbmi")
StartMask JumpPowers(const char* window, std::string_view ToFind,
                     std::array<std::array<std::uint8_t, WindowSize>, Powers + 1>& powers,
                     StartMask& first) {
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i pastWindow = _mm512_loadu_si512(WindowPlaces.data() + WindowSize);
  // jump = p + same(p) + 1; `run` holds the places where ToFind's first j + 1 stand.
  __m512i jump = _mm512_add_epi8(_mm512_loadu_si512(WindowPlaces.data()), one);
  StartMask run = ~StartMask{0};
  for (std::size_t j = 0; j < ToFind.size() && run != 0; ++j) {
    run &= _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(window + j), _mm512_set1_epi8(ToFind[j]));
    jump = _mm512_mask_add_epi8(jump, run, jump, one);
    first = j == 0 ? run : first;
  }
  // A place past the window indexes the second table, which keeps it where it is.
  _mm512_store_si512(powers[0].data(), jump);
  for (int i = 1; i <= Powers; ++i) {
    jump = _mm512_permutex2var_epi8(jump, jump, pastWindow);
    _mm512_store_si512(powers[i].data(), jump);
  }
  return run;
}

// Step 4 for a window entered at `entry`: the places it takes among its `whole` ones.
SWAPTEXT_AVX512("avx512f,avx512bw,avx512vbmi")
StartMask ReachedPlaces(const std::array<std::array<std::uint8_t, WindowSize>, Powers + 1>& powers,
                        std::size_t entry, StartMask whole) {
  const __m512i places = _mm512_loadu_si512(WindowPlaces.data());
  __m512i reached = _mm512_set1_epi8(static_cast<char>(entry));
  for (int i = Powers - 1; i >= 0; --i) {
    // (The masked form, with every byte in: GCC 12 takes the plain one's filler as unset.)
    const __m512i further = _mm512_mask_permutexvar_epi8(reached, ~StartMask{0}, reached,
                                                         _mm512_load_si512(powers[i].data()));
    reached = _mm512_mask_mov_epi8(reached, _mm512_cmple_epu8_mask(further, places), further);
  }
  return _mm512_cmpeq_epi8_mask(reached, places) & whole;
}

}  // namespace

namespace avx512 {

// The windows go through steps 1 and 2 first, as none waits on another there; then the exits
// chain (step 3), a byte read a window; then step 4, again with no window waiting on another.
SWAPTEXT_AVX512("avx512f,avx512bw,avx512vbmi,popcnt")
std::size_t TakenScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                      std::size_t entry, StartMasks& taken, std::size_t& firsts) {
  alignas(WindowSize) static Powers64 powers;  // 14 KiB: static, as the blocks are
  StartMasks whole;
  firsts = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask first = 0;
    whole[k] = JumpPowers(bytes + k * WindowSize, ToFind, powers[k], first);
    firsts += static_cast<std::size_t>(std::popcount(first));
  }
  std::array<std::size_t, SegmentWindows> entries;
  for (std::size_t k = 0; k < windows; ++k) {
    entries[k] = entry;
    // An entry past the window (the occurrence before reaches over it) is not moved.
    entry = entry < WindowSize ? powers[k][Powers][entry] - WindowSize : entry - WindowSize;
  }
  for (std::size_t k = 0; k < windows; ++k) {
    taken[k] = entries[k] < WindowSize ? ReachedPlaces(powers[k], entries[k], whole[k]) : 0;
  }
  return windows * WindowSize + entry;
}

// On a 64-byte line, as the AVX2 write is (apart_scan.cpp): else "e" took 1.02 times the time.
SWAPTEXT_AVX512("avx512f,avx512bw")
__attribute__((aligned(64))) void WriteTaken(char* bytes, std::size_t windows,
                                             const StartMasks& taken, std::string_view ToReplace) {
  const std::size_t length = ToReplace.size();
  StartMask before = 0;  // the window before's occurrences, which may reach into this one
  for (std::size_t k = 0, end = WindowsWritten(taken, windows, length); k < end; ++k) {
    const StartMask here = k < windows ? taken[k] : 0;
    char* const window = bytes + k * WindowSize;
    __m512i merged = _mm512_loadu_si512(window);
    merged = _mm512_mask_mov_epi8(merged, here, _mm512_set1_epi8(ToReplace[0]));
    for (std::size_t j = 1; j < length; ++j) {
      const StartMask at = (here << j) | (before >> (WindowSize - j));
      merged = _mm512_mask_mov_epi8(merged, at, _mm512_set1_epi8(ToReplace[j]));
    }
    _mm512_storeu_si512(window, merged);
    before = here;
  }
}
}  // namespace avx512
#endif
