// The taken walk, the taken scan of the levels with no byte permutation across a window (AVX2,
// SSE2, NEON), over the vector layer, compiled once per level (vectors.h), in its namespace: step
// 1 of taken_scan.h (same(p) for every place, one compare per character of ToFind) a vector of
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
// (with a byte shuffle; SSE2 two, for words of up to three characters): two(p) is first(p) +
// first(p + first(p)), and a byte shuffle of the 32 entries from p fetches the second for 16
// places at once (with SSE2, a compare for each first step there can be). The walk marks the places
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
// EntryAt).
//
// Trick 3 (marks with no table of their own): the walk marks a place it reaches by a 0 in the
// two-step table, a step no place within the segment has. It reads two(q) only at a place q it
// goes on from, before marking q, and every later read is past every mark so far; so the marks
// need no table cleared before each walk, and the taken places are those whose two is 0 and
// first is ToFind's length + 1. In the example, two after the walk: 0 8 3 0 0 0 . .
//
// UTF-16 text (Utf16TakenWalk): a place is a unit of two bytes, as stored. Only the first table
// is made apart, on 16-bit lanes, two vectors for Width places, whose counts are narrowed to the
// table's bytes; from there on the tables and the walk are the bytes' own, a unit a place, so a
// window of the walk, and a mask of `taken`, is 64 units (128 bytes).
#include <array>
#include <cstring>
#include <string_view>

namespace SWAPTEXT_LEVEL {

// The walk's loops are short and hot: with the same instructions, their speed on dense runs moved
// by 4-7 % (SSE2) with where the linker put them, so each of its functions starts on a 64-byte
// line, the walks' own loops too. (All functions so aligned cost the copy path 3-5 % elsewhere,
// and the rare scan's look a quarter of its time with AVX2.)
#define SWAPTEXT_WALK SWAPTEXT_KERNEL __attribute__((aligned(64), noinline))
// The SSSE3 walk's file aligns its loops (CMakeLists.txt), all but the first table's: there the
// padding before the inner loop ran at every vector, and the copy path's dense runs took 1.045
// times the time of the form written for the level alone (1.00 without it).
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_SSSE3 && !defined(__clang__)
#define SWAPTEXT_FIRST_TABLE_LOOPS __attribute__((optimize("no-align-loops")))
#else
#define SWAPTEXT_FIRST_TABLE_LOOPS
#endif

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

// Trick 1: the steps of jump(p) - p fit a byte, and two steps from a place reach at most 30 on,
// where a shuffle of the 32 entries from there finds the table's entry; four steps need two of
// at most 16. Without the shuffle, a compare for each step there can be picks the entry.
constexpr std::size_t TwoStepMaxLength = HasLookup ? 14 : 3;
constexpr std::size_t FourStepMaxLength = HasLookup ? 7 : 0;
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

// The walk over first(p) = same(p) + 1 from `entry`: fills taken[0, windows) and returns where
// the matcher leaves the windows.
SWAPTEXT_WALK std::size_t WalkTable(const PlaceTable& first, std::size_t windows,
                                    std::size_t length, std::size_t entry, StartMasks& taken) {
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

// Trick 1: the walk two steps a load. The next place waits on one load; the marks of the places
// between do not hold it up. A mark is a 0 in `two`, whose entry a place's mark comes after
// the walk's one look at (trick 3).
SWAPTEXT_VECTOR std::size_t WalkTwoSteps(StepTables& tables, std::size_t entry, std::size_t end) {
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
SWAPTEXT_VECTOR std::size_t WalkFourSteps(StepTables& tables, std::size_t entry, std::size_t end) {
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

// A table's entries past the segment, 0.
SWAPTEXT_VECTOR void ClearPastEnd(PlaceTable& table, std::size_t end) {
  for (std::size_t p = end; p < end + TableSlack; p += Width) {
    Store(table.data() + p, Bytes{});
  }
}

// Trick 1: taken, the places reached where the whole word stands; returns where the walk left.
SWAPTEXT_WALK std::size_t TakeReached(const StepTables& tables, std::size_t windows,
                                      std::size_t length, std::size_t leaves, StartMasks& taken) {
  const Bytes whole = Splat(static_cast<char>(length + 1));
  for (std::size_t k = 0; k < windows; ++k) {
    WindowOfBytes reached;
    for (std::size_t v = 0; v < WindowVectors; ++v) {
      const std::size_t at = k * WindowSize + v * Width;
      reached[v] = And(Equal(Load(tables.two.data() + at), Bytes{}),
                       Equal(Load(tables.first.data() + at), whole));
    }
    taken[k] = MaskOf(reached);
  }
  return leaves;
}

// The places of each 16 bytes of a vector, 0 to 15.
SWAPTEXT_VECTOR Bytes LanePlaces() {
  ByteLanes places;
  for (std::size_t i = 0; i < Width; ++i) {
    places[i] = static_cast<std::int8_t>(i % 16);
  }
  return Bytes(places);
}

// Trick 1: for the places from p, the entry of a table at p + step, each step at most 16: the
// byte shuffle works in 16-byte lanes, so each lane of places takes its entries from the same
// lane of the table's entries from p (`here`) or of those from p + 16 (`after`).
//
// Trick 2: no compare picks between the two. The shuffle gives 0 for an index whose top bit is
// set and else takes the entry its low four bits name, so an index of 0 to 31 goes to `here` as
// its sum with 0x70 (0x70 to 0x8f), and to `after` less 16; the one not meant gives 0, and an OR
// joins them. Worked example, a lane's places 13 and 14 with steps 2 and 3:
//   to                 15    17     place + step
//   to + 0x70          0x7f  0x81   `here`: its entry 15; 0
//   to - 16            0xff  0x01   `after`: 0; its entry 1, the table's at 17
//   OR                 here[15] after[1]
#if SWAPTEXT_HAS_LOOKUP
SWAPTEXT_VECTOR Bytes EntryAt(Bytes here, Bytes after, Bytes step) {
  const Bytes to = Add(LanePlaces(), step);  // 0 to 31: in `here`, or 16 on in `after`
  return Or(Lookup(here, Add(to, Splat(0x70))), Lookup(after, Subtract(to, Splat(16))));
}
#endif

// Trick 1's second steps from the first table, in the two-step table; without the shuffle, for
// ToFind of up to TwoStepMaxLength characters, the entry picked by a compare for each first step
// there can be. first is 0 past the end: no second step from there.
SWAPTEXT_VECTOR void MakeTwoSteps(StepTables& tables, std::size_t end, std::size_t length) {
  for (std::size_t p = 0; p < end; p += Width) {
    const Bytes step = Load(tables.first.data() + p);
#if SWAPTEXT_HAS_LOOKUP
    static_cast<void>(length);
    const Bytes second = EntryAt(step, Load(tables.first.data() + p + 16), step);
#else
    Bytes second{};
    for (std::size_t by = 1; by <= length + 1; ++by) {
      second = Or(second, And(Equal(step, Splat(static_cast<char>(by))),
                              Load(tables.first.data() + p + by)));
    }
#endif
    Store(tables.two.data() + p, Add(step, second));
  }
  ClearPastEnd(tables.two, end);
}

SWAPTEXT_VECTOR void MakeFourSteps(StepTables& tables, std::size_t end) {
#if SWAPTEXT_HAS_LOOKUP
  for (std::size_t p = 0; p < end; p += Width) {
    const Bytes two = Load(tables.two.data() + p);
    Store(tables.four.data() + p, Add(two, EntryAt(two, Load(tables.two.data() + p + 16), two)));
  }
#else
  static_cast<void>(tables);
  static_cast<void>(end);
#endif
}

// The places of the first table, Width at a time: bytes, or UTF-16 units (two bytes a place, as
// stored, so that one walk serves both byte orders) in two vectors of 16-bit lanes, whose counts
// are narrowed to the table's bytes.
struct UnitPlaces {
  Units low, high;
};
template <typename Places>
constexpr std::size_t PlaceBytes = 1;
template <>
constexpr std::size_t PlaceBytes<UnitPlaces> = 2;

SWAPTEXT_VECTOR Bytes PlacesAt(Bytes, const char* bytes, std::size_t p) {
  return Load(bytes + p);
}
SWAPTEXT_VECTOR UnitPlaces PlacesAt(UnitPlaces, const char* bytes, std::size_t p) {
  return {LoadUnits(bytes + 2 * p), LoadUnits(bytes + 2 * p + Width)};
}
SWAPTEXT_VECTOR Bytes CharacterAt(Bytes, std::string_view ToFind, std::size_t j) {
  return Splat(ToFind[j]);
}
SWAPTEXT_VECTOR UnitPlaces CharacterAt(UnitPlaces, std::string_view ToFind, std::size_t j) {
  char16_t unit = 0;
  std::memcpy(&unit, ToFind.data() + 2 * j, sizeof unit);
  return {SplatUnit(unit), SplatUnit(unit)};
}
SWAPTEXT_VECTOR Bytes OneEach(Bytes) {
  return Splat(1);
}
SWAPTEXT_VECTOR UnitPlaces OneEach(UnitPlaces) {
  return {SplatUnit(1), SplatUnit(1)};
}
SWAPTEXT_VECTOR UnitPlaces Equal(UnitPlaces a, UnitPlaces b) {
  return {Equal(a.low, b.low), Equal(a.high, b.high)};
}
SWAPTEXT_VECTOR UnitPlaces And(UnitPlaces a, UnitPlaces b) {
  return {And(a.low, b.low), And(a.high, b.high)};
}
SWAPTEXT_VECTOR UnitPlaces Subtract(UnitPlaces a, UnitPlaces b) {
  return {Subtract(a.low, b.low), Subtract(a.high, b.high)};
}
SWAPTEXT_VECTOR bool Any(UnitPlaces holds) {
  return Any(Or(holds.low, holds.high).bits);
}
// The table's entries of Width places: their counts as bytes (units' by the signed pack, which
// keeps counts of up to 127).
static_assert(TakenScanMaxLength + 1 <= 127);
SWAPTEXT_VECTOR Bytes Entries(Bytes counts) {
  return counts;
}
SWAPTEXT_VECTOR Bytes Entries(UnitPlaces counts) {
  return Narrowed(counts.low, counts.high);
}

// The first table for the windows from `bytes`, whose entries past them are 0; returns how many
// places hold ToFind's first character.
template <typename Places>
SWAPTEXT_VECTOR std::size_t FirstTableOf(const char* bytes, std::size_t windows,
                                         std::string_view ToFind) {
  const std::size_t end = windows * WindowSize;
  const std::size_t length = ToFind.size() / PlaceBytes<Places>;
  // ToFind's characters are spread once (SSE2 has no byte broadcast: it takes three steps).
  Places characters[TakenScanMaxLength];
  for (std::size_t j = 0; j < length; ++j) {
    characters[j] = CharacterAt(Places{}, ToFind, j);
  }
  Tally found{};
  for (std::size_t p = 0; p < end; p += Width) {
    Places run = Equal(PlacesAt(Places{}, bytes, p), characters[0]);
    // 1, and 2 where the first character stands (a compare's all ones are -1): the sum of the
    // counts so far is 1 more a place than the first characters.
    Places count = Subtract(OneEach(Places{}), run);
    found = Summed(found, Entries(count));
    for (std::size_t j = 1; j < length && (j < UntestedCompares || Any(run)); ++j) {
      run = And(run, Equal(PlacesAt(Places{}, bytes, p + j), characters[j]));
      count = Subtract(count, run);
    }
    Store(steps.first.data() + p, Entries(count));
  }
  ClearPastEnd(steps.first, end);
  return Total(found) - end;
}

// Each a function of its own, not a template's, so that GCC compiles it before the walk that
// calls it and knows which registers it leaves (a template's, compiled last, made the byte walk
// save two more).
SWAPTEXT_WALK SWAPTEXT_FIRST_TABLE_LOOPS std::size_t FirstTable(const char* bytes,
                                                                std::size_t windows,
                                                                std::string_view ToFind) {
  return FirstTableOf<Bytes>(bytes, windows, ToFind);
}
SWAPTEXT_WALK SWAPTEXT_FIRST_TABLE_LOOPS std::size_t Utf16FirstTable(const char* bytes,
                                                                     std::size_t windows,
                                                                     std::string_view ToFind) {
  return FirstTableOf<UnitPlaces>(bytes, windows, ToFind);
}

template <typename Places>
SWAPTEXT_VECTOR std::size_t WalkOf(const char* bytes, std::size_t windows, std::string_view ToFind,
                                   std::size_t entry, StartMasks& taken, std::size_t& firsts) {
  if constexpr (PlaceBytes<Places> == 1) {
    firsts = FirstTable(bytes, windows, ToFind);
  } else {
    firsts = Utf16FirstTable(bytes, windows, ToFind);
  }
  const std::size_t length = ToFind.size() / PlaceBytes<Places>;
  if (length > TwoStepMaxLength) {
    return WalkTable(steps.first, windows, length, entry, taken);
  }
  const std::size_t end = windows * WindowSize;
  MakeTwoSteps(steps, end, length);
  if (length > FourStepMaxLength) {
    return TakeReached(steps, windows, length, WalkTwoSteps(steps, entry, end), taken);
  }
  MakeFourSteps(steps, end);
  return TakeReached(steps, windows, length, WalkFourSteps(steps, entry, end), taken);
}

SWAPTEXT_WALK std::size_t TakenWalk(const char* bytes, std::size_t windows, std::string_view ToFind,
                                    std::size_t entry, StartMasks& taken, std::size_t& firsts) {
  return WalkOf<Bytes>(bytes, windows, ToFind, entry, taken, firsts);
}

// The same walk on UTF-16 units: a place a unit, 64 units (128 bytes) to a mask of `taken`.
SWAPTEXT_WALK std::size_t Utf16TakenWalk(const char* bytes, std::size_t windows,
                                         std::string_view ToFind, std::size_t entry,
                                         StartMasks& taken, std::size_t& firsts) {
  return WalkOf<UnitPlaces>(bytes, windows, ToFind, entry, taken, firsts);
}

}  // namespace SWAPTEXT_LEVEL
