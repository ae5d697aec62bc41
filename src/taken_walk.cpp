// The taken scan for AVX2 and SSE2, which have no byte permutation across a window: step 1 of
// taken_scan.h (same(p) for every place, one compare per character of ToFind) for 32 or 16
// places at once, into a table for the segment of first(p) = same(p) + 1, the step from p; then
// the matcher's own walk over that table, from the entry: from p to p + first(p), taking p where
// first(p) is ToFind's length + 1. A step is one byte read and an add, with no compare and no
// branch on whether the place is taken, so a dense segment costs a step for each place the
// matcher reaches (one every first(p) bytes), not a look at each of its possible starts.
//
// Worked example: ToFind "aab", entered at byte 0 (the same bytes as taken_scan.h's):
//   bytes      a a a b . a a b
//   same       2 3 1 0 0 3 1 0    1 for each of ToFind's first j + 1 in turn
//   first      3 4 2 1 1 4 2 1    the table: same(p) + 1
//   walk       0 -> 3 -> 4 -> 5 -> 9     p + first(p)
//   taken      byte 5, where first is 4
//
// Trick 1 (short words): each step of the walk waits on the load of the one before, so the walk
// goes several steps a load. Tables hold for every place how far two steps take it, and four
// (AVX2; SSE2 two, for words of up to three characters): two(p) is first(p) + first(p +
// first(p)), and a byte shuffle of the 32 entries from p fetches the second for 16 places at
// once (with SSE2, a compare for each first step there can be). The walk marks the places
// between (trick 3), off the chain of loads, and the taken places are then the marked ones
// where ToFind stands whole, a compare a vector. first is 0 past the segment, which makes a step
// from there 0: the walk stops past the end.
//   first      3 4 2 1 1 4 2 1
//   two        4 8 3 2 5 . . .    first(p) + first(p + first(p))
//   four       9 . . . . . . .    two(0) + two(4)
//   walk       from 0: marks 0, 3 (+ first), 4 (+ two), 5 (4 + first); goes on at 9 (+ four)
//   taken      the marked places where first is 4: byte 5
//
// Trick 2 (the shuffle's two halves): the byte shuffle reads 16 entries, a step reaches up to 31
// on, so the entry is in the table's 16 from p or in the 16 after; each half is shuffled with an
// index that gives 0 where the entry is in the other, and an OR joins them (worked example at
// Avx2EntryAt).
//
// Trick 3 (marks with no table of their own): the walk marks a place it reaches by a 0 in the
// two-step table, a step no place within the segment has. It reads two(q) only at a place q it
// goes on from, before marking q, and every later read is past every mark so far; so the marks
// need no table cleared before each walk, and the taken places are those whose two is 0 and
// first is ToFind's length + 1. In the example, two after the walk: 0 8 3 0 0 0 . .
#include <array>
#include <bit>
#include <cstdint>

#include "level_kernels.h"
#include "taken_scan.h"

#if SWAPTEXT_X86
#include <immintrin.h>

namespace {

// A byte for every place of a segment, and room past it; static, as the other kernels' tables
// are.
constexpr std::size_t TableSlack = WindowSize;
using PlaceTable = std::array<std::uint8_t, SegmentWindows * WindowSize + TableSlack>;
static_assert(TakenScanMaxLength + 1 < 256);  // same(p) + 1 fits a byte

// The first table's compares end early where no place of a vector matches so far; in a dense
// segment (the only kind this scan is given) the first characters match somewhere in nearly every
// vector, so their compares go untested: the test's branch cost more than they do (the kernel
// 0.81-0.99 of its time on dense runs, at both levels).
constexpr std::size_t UntestedCompares = 3;

// The walk over first(p) = same(p) + 1 from `entry`: fills taken[0, windows) and returns where
// the matcher leaves the windows.
std::size_t WalkTable(const PlaceTable& first, std::size_t windows, std::size_t length,
                      std::size_t entry, StartMasks& taken) {
  std::size_t p = entry;
  for (std::size_t k = 0; k < windows; ++k) {
    // A window's taken places gather in a register: an OR into memory at each step would make
    // the next step wait on it.
    const std::size_t window = k * WindowSize;
    StartMask here = 0;
    while (p < window + WindowSize) {
      const std::size_t step = first[p];
      here |= StartMask{step == length + 1} << (p - window);
      p += step;
    }
    taken[k] = here;
  }
  return p;
}

// Trick 1: the steps of jump(p) - p fit a byte, and two steps from a place reach at most 30 on,
// where a shuffle of the 32 entries from there finds the table's entry (AVX2); four steps need
// two of at most 16. SSE2, which has no byte shuffle, picks the entry by a compare for each step
// there can be, so only for short words.
constexpr std::size_t TwoStepMaxLength = 14;
constexpr std::size_t FourStepMaxLength = 7;
constexpr std::size_t Sse2TwoStepMaxLength = 3;
static_assert(2 * (TwoStepMaxLength + 1) <= 31 && 2 * (FourStepMaxLength + 1) <= 16);

// The tables of a segment, each with room past it: first(p) = jump(p) - p = same(p) + 1 (0 past
// the end), straight from the compares; and trick 1's two steps (one where the second would
// start past the end), which the walk sets to 0 at the places it reaches, and four steps.
struct StepTables {
  PlaceTable first;
  PlaceTable two;
  PlaceTable four;
};
alignas(WindowSize) StepTables steps;

// Trick 1: the walk two steps a load. The next place waits on one load; the marks of the places
// between do not hold it up. A mark is a 0 in `two`, whose entry a place's mark comes after
// the walk's one look at (trick 3).
inline std::size_t WalkTwoSteps(StepTables& tables, std::size_t entry, std::size_t end) {
  std::size_t p = entry;
  while (p < end) {
    const std::size_t two = tables.two[p];
    tables.two[p] = 0;
    tables.two[p + tables.first[p]] = 0;
    p += two;
  }
  return p;
}

// Trick 1: the walk four steps a load.
inline std::size_t WalkFourSteps(StepTables& tables, std::size_t entry, std::size_t end) {
  std::size_t p = entry;
  while (p < end) {
    const std::size_t two = tables.two[p];
    const std::size_t second = p + tables.first[p];
    const std::size_t fourth = p + two + tables.first[p + two];
    tables.two[p] = 0;
    tables.two[second] = 0;
    tables.two[p + two] = 0;
    tables.two[fourth] = 0;
    p += tables.four[p];
  }
  return p;
}

__attribute__((target("sse2"))) __m128i Load16(const PlaceTable& table, std::size_t p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + p));
}

__attribute__((target("sse2"))) void Store16(PlaceTable& table, std::size_t p, __m128i entries) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(table.data() + p), entries);
}

// A table's entries past the segment, 0.
__attribute__((target("sse2"))) void ClearPastEnd(PlaceTable& table, std::size_t end) {
  for (std::size_t p = end; p < end + TableSlack; p += 16) {
    Store16(table, p, _mm_setzero_si128());
  }
}

// Trick 1: taken, the places reached where the whole word stands; returns where the walk left.
__attribute__((target("sse2"))) std::size_t TakeReached(const StepTables& tables,
                                                        std::size_t windows, std::size_t length,
                                                        std::size_t leaves, StartMasks& taken) {
  const __m128i whole = _mm_set1_epi8(static_cast<char>(length + 1));
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask mask = 0;
    for (std::size_t quarter = 0; quarter < WindowSize / 16; ++quarter) {
      const std::size_t at = k * WindowSize + 16 * quarter;
      const __m128i taken16 =
          _mm_and_si128(_mm_cmpeq_epi8(Load16(tables.two, at), _mm_setzero_si128()),
                        _mm_cmpeq_epi8(Load16(tables.first, at), whole));
      mask |= StartMask{static_cast<std::uint16_t>(_mm_movemask_epi8(taken16))} << (16 * quarter);
    }
    taken[k] = mask;
  }
  return leaves;
}

// Trick 1: for 32 places from p, the entry of a table at p + step, each step at most 16: the
// byte shuffle works in 16-byte lanes, so each lane of places takes its entries from the same
// lane of the table's 32 entries from p (`here`) or of those from p + 16 (`after`).
//
// Trick 2: no compare picks between the two. The shuffle gives 0 for an index whose top bit is
// set and else takes the entry its low four bits name, so an index of 0 to 31 goes to `here` as
// its saturated sum with 0x70, and to `after` less 16; the one not meant gives 0, and an OR joins
// them. Worked example, a lane's places 13 and 14 with steps 2 and 3:
//   to                 15    17     place + step
//   to +sat 0x70       0x7f  0x81   `here`: its entry 15; 0
//   to - 16            0xff  0x01   `after`: 0; its entry 1, the table's at 17
//   OR                 here[15] after[1]
__attribute__((target("avx2"))) __m256i Avx2EntryAt(__m256i here, __m256i after, __m256i step) {
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                          1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i to = _mm256_add_epi8(places, step);  // 0 to 31: in `here`, or 16 on in `after`
  const __m256i inHere = _mm256_shuffle_epi8(here, _mm256_adds_epu8(to, _mm256_set1_epi8(0x70)));
  const __m256i inAfter = _mm256_shuffle_epi8(after, _mm256_sub_epi8(to, _mm256_set1_epi8(16)));
  return _mm256_or_si256(inHere, inAfter);
}

__attribute__((target("avx2"))) __m256i Load32(const PlaceTable& table, std::size_t p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data() + p));
}

__attribute__((target("avx2"))) void Store32(PlaceTable& table, std::size_t p, __m256i entries) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(table.data() + p), entries);
}

// Trick 1's taken places with AVX2, as TakeReached, 32 places a compare.
__attribute__((target("avx2"))) std::size_t Avx2TakeReached(const StepTables& tables,
                                                            std::size_t windows, std::size_t length,
                                                            std::size_t leaves, StartMasks& taken) {
  const __m256i whole = _mm256_set1_epi8(static_cast<char>(length + 1));
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask halves[2];
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t at = k * WindowSize + 32 * half;
      const __m256i taken32 =
          _mm256_and_si256(_mm256_cmpeq_epi8(Load32(tables.two, at), _mm256_setzero_si256()),
                           _mm256_cmpeq_epi8(Load32(tables.first, at), whole));
      halves[half] = static_cast<std::uint32_t>(_mm256_movemask_epi8(taken32));
    }
    taken[k] = halves[0] | halves[1] << 32;
  }
  return leaves;
}

// Trick 1 with AVX2, from the first table: fills taken[0, windows) and returns where the
// matcher leaves the windows.
__attribute__((target("avx2"))) std::size_t Avx2StepsWalk(std::size_t windows, std::size_t length,
                                                          std::size_t entry, StartMasks& taken) {
  const std::size_t end = windows * WindowSize;
  for (std::size_t p = 0; p < end; p += 32) {
    const __m256i step = Load32(steps.first, p);
    // first is 0 past the end: no second step from there.
    const __m256i second = Avx2EntryAt(step, Load32(steps.first, p + 16), step);
    Store32(steps.two, p, _mm256_add_epi8(step, second));
  }
  ClearPastEnd(steps.two, end);
  if (length > FourStepMaxLength) {
    return Avx2TakeReached(steps, windows, length, WalkTwoSteps(steps, entry, end), taken);
  }
  for (std::size_t p = 0; p < end; p += 32) {
    const __m256i two = Load32(steps.two, p);
    Store32(steps.four, p, _mm256_add_epi8(two, Avx2EntryAt(two, Load32(steps.two, p + 16), two)));
  }
  return Avx2TakeReached(steps, windows, length, WalkFourSteps(steps, entry, end), taken);
}

// Trick 1 with SSE2, two steps a load, for ToFind of up to Sse2TwoStepMaxLength characters: the
// second step's entry is picked by a compare for each first step there can be.
__attribute__((target("sse2"))) std::size_t Sse2StepsWalk(std::size_t windows, std::size_t length,
                                                          std::size_t entry, StartMasks& taken) {
  const std::size_t end = windows * WindowSize;
  for (std::size_t p = 0; p < end; p += 16) {
    const __m128i step = Load16(steps.first, p);
    __m128i second = _mm_setzero_si128();  // 0 past the end, as above
    for (std::size_t by = 1; by <= length + 1; ++by) {
      const __m128i picked = _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(by)));
      second = _mm_or_si128(second, _mm_and_si128(picked, Load16(steps.first, p + by)));
    }
    Store16(steps.two, p, _mm_add_epi8(step, second));
  }
  ClearPastEnd(steps.two, end);
  return TakeReached(steps, windows, length, WalkTwoSteps(steps, entry, end), taken);
}

}  // namespace

// The vector forms below are the same loop written for 32 and for 16 bytes at a time; the two
// change together. (Each needs its own target attribute, which a shared template would not take.)

__attribute__((target("avx2"))) std::size_t avx2::TakenWalk(const char* bytes, std::size_t windows,
                                                          std::string_view ToFind,
                                                          std::size_t entry, StartMasks& taken,
                                                          std::size_t& firsts) {
  const std::size_t end = windows * WindowSize;
  std::size_t found = 0;  // counted here, not through `firsts`, which a store could alias
  for (std::size_t p = 0; p < end; p += 32) {
    __m256i run = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p)),
                                    _mm256_set1_epi8(ToFind[0]));
    found += static_cast<std::size_t>(
        std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(run))));
    // 1, and 2 where the first character stands (a compare's all ones are -1).
    __m256i count = _mm256_sub_epi8(_mm256_set1_epi8(1), run);
    for (std::size_t j = 1;
         j < ToFind.size() && (j < UntestedCompares || _mm256_testz_si256(run, run) == 0); ++j) {
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + j));
      run = _mm256_and_si256(run, _mm256_cmpeq_epi8(next, _mm256_set1_epi8(ToFind[j])));
      count = _mm256_sub_epi8(count, run);
    }
    Store32(steps.first, p, count);
  }
  firsts = found;
  if (ToFind.size() <= TwoStepMaxLength) {
    ClearPastEnd(steps.first, end);
    return Avx2StepsWalk(windows, ToFind.size(), entry, taken);
  }
  return WalkTable(steps.first, windows, ToFind.size(), entry, taken);
}

namespace {

// The first table with SSE2 for the windows from `bytes`, whose entries past them are 0; returns
// how many places hold ToFind's first character.
__attribute__((target("sse2"))) std::size_t Sse2FirstTable(const char* bytes, std::size_t windows,
                                                           std::string_view ToFind) {
  const std::size_t end = windows * WindowSize;
  // SSE2 has no byte broadcast (it takes three steps) and no popcnt: ToFind's characters are
  // spread once, and the first characters are counted from the sums of absolute differences of
  // the counts from 0, which are 1 more a place than the first characters.
  __m128i characters[TakenScanMaxLength];
  for (std::size_t j = 0; j < ToFind.size(); ++j) {
    characters[j] = _mm_set1_epi8(ToFind[j]);
  }
  __m128i found = _mm_setzero_si128();
  for (std::size_t p = 0; p < end; p += 16) {
    __m128i run =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p)), characters[0]);
    __m128i count = _mm_sub_epi8(_mm_set1_epi8(1), run);
    found = _mm_add_epi64(found, _mm_sad_epu8(count, _mm_setzero_si128()));
    for (std::size_t j = 1;
         j < ToFind.size() && (j < UntestedCompares || _mm_movemask_epi8(run) != 0); ++j) {
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p + j));
      run = _mm_and_si128(run, _mm_cmpeq_epi8(next, characters[j]));
      count = _mm_sub_epi8(count, run);
    }
    Store16(steps.first, p, count);
  }
  ClearPastEnd(steps.first, end);
  return static_cast<std::size_t>(_mm_cvtsi128_si32(found)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(found, found))) - end;
}

}  // namespace

__attribute__((target("sse2"))) std::size_t sse2::TakenWalk(const char* bytes, std::size_t windows,
                                                          std::string_view ToFind,
                                                          std::size_t entry, StartMasks& taken,
                                                          std::size_t& firsts) {
  firsts = Sse2FirstTable(bytes, windows, ToFind);
  if (ToFind.size() <= Sse2TwoStepMaxLength) {
    return Sse2StepsWalk(windows, ToFind.size(), entry, taken);
  }
  return WalkTable(steps.first, windows, ToFind.size(), entry, taken);
}

namespace {

// Trick 1 at the SSE2 level on a processor with SSSE3's byte shuffle (all but the first
// x86-64 processors): AVX2's form (Avx2EntryAt, Avx2StepsWalk), 16 places a vector; the two
// change together. (Each needs its own target attribute, which a shared template would not
// take.)
__attribute__((target("ssse3"))) __m128i Ssse3EntryAt(__m128i here, __m128i after, __m128i step) {
  const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i to = _mm_add_epi8(places, step);  // 0 to 31: in `here`, or 16 on in `after`
  const __m128i inHere = _mm_shuffle_epi8(here, _mm_adds_epu8(to, _mm_set1_epi8(0x70)));
  const __m128i inAfter = _mm_shuffle_epi8(after, _mm_sub_epi8(to, _mm_set1_epi8(16)));
  return _mm_or_si128(inHere, inAfter);  // trick 2
}

}  // namespace

__attribute__((target("ssse3"))) std::size_t ssse3::TakenWalk(const char* bytes, std::size_t windows,
                                                            std::string_view ToFind,
                                                            std::size_t entry, StartMasks& taken,
                                                            std::size_t& firsts) {
  firsts = Sse2FirstTable(bytes, windows, ToFind);
  const std::size_t length = ToFind.size();
  if (length > TwoStepMaxLength) {
    return WalkTable(steps.first, windows, length, entry, taken);
  }
  const std::size_t end = windows * WindowSize;
  for (std::size_t p = 0; p < end; p += 16) {
    const __m128i step = Load16(steps.first, p);
    // first is 0 past the end: no second step from there.
    const __m128i second = Ssse3EntryAt(step, Load16(steps.first, p + 16), step);
    Store16(steps.two, p, _mm_add_epi8(step, second));
  }
  ClearPastEnd(steps.two, end);
  if (length > FourStepMaxLength) {
    return TakeReached(steps, windows, length, WalkTwoSteps(steps, entry, end), taken);
  }
  for (std::size_t p = 0; p < end; p += 16) {
    const __m128i two = Load16(steps.two, p);
    Store16(steps.four, p, _mm_add_epi8(two, Ssse3EntryAt(two, Load16(steps.two, p + 16), two)));
  }
  return TakeReached(steps, windows, length, WalkFourSteps(steps, entry, end), taken);
}

// Each vector form covers a window in whole vectors.
static_assert(WindowSize % 32 == 0);
#endif
