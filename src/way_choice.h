// The way through each segment of windows: the ways, which runs have them, the counts of
// possible starts each segment reports and the thresholds that read them, and the choice. The
// paths (copy_path.cpp, in_place_path.cpp) ask for the way before a segment's start scan, run it,
// and report what they found; every way gives the same output.
//
// The choice, before each segment, from what the segments before showed, as dense segments come
// in stretches and so do those where the apart scan or the list of starts pays:
//   - a forced way (tests), where the run has it;
//   - a one-character word: OneCharacter;
//   - after a dense segment, with a taken scan: Taken;
//   - on the copy path: CopyWindows, which the path refines once the segment's possible starts
//     are known (RefineCopyWay: none, or none the matcher takes, and the output not copied yet);
//   - in place: after a dense segment DenseWholeOnly; after one with enough starts for the apart
//     scan, Apart; after one with enough to list, ListedStarts; else FewStarts.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "start_scan.h"
#include "tricks.h"

// The ways the matcher goes through a segment of windows.
enum class SegmentWay {
  CopyWindows,     // copy: window by window, each possible start looked at
  OneCharacter,    // a one-character word: its taken places from the mask alone
  AsRead,          // copy: a segment the matcher takes nothing from, not copied yet
  Copied,          // copy: a segment with no possible start, in one copy
  Taken,           // dense: the taken scan finds the taken places
  DenseWholeOnly,  // in place, dense: start by start, storing whole matches only
  ListedStarts,    // in place: the segment's listed starts, each storing
  FewStarts,       // in place, few possible starts: window by window, each storing
  Apart,           // in place, a word of 2 or 3 characters: the apart scan
};

// Which runs have a way: its path (copy_path.cpp, in_place_path.cpp), its word, and the kernel
// it needs beyond the start scan (taken_scan.h).
enum class WayPath { Copy, InPlace, Both };
enum class WayWord { OneCharacter, Longer, Any };
enum class WayKernel { StartScan, TakenScan, ApartScan };

// One row a way, in the enum's order: the names, which runs have it (HasWay) and the tests come
// from here. `trick` is the trick it belongs to; a way whose trick is left out
// (SWAPTEXT_TRICKS_OFF) is never taken. `forced`: whether tests can make every segment take it
// (StreamChoices::forcedWay); the copy path takes AsRead and Copied where a segment allows.
struct SegmentWayRow {
  SegmentWay way;
  std::string_view name;
  WayPath path;
  WayWord word;
  WayKernel kernel;
  Trick trick;
  bool forced;
};
constexpr std::array<SegmentWayRow, 9> SegmentWays = {{
    {SegmentWay::CopyWindows, "CopyWindows", WayPath::Copy, WayWord::Longer, WayKernel::StartScan,
     Trick::StoreThenCopy, true},
    {SegmentWay::OneCharacter, "OneCharacter", WayPath::Both, WayWord::OneCharacter,
     WayKernel::StartScan, Trick::OneCharacter, true},
    {SegmentWay::AsRead, "AsRead", WayPath::Copy, WayWord::Any, WayKernel::StartScan, Trick::AsRead,
     false},
    {SegmentWay::Copied, "Copied", WayPath::Copy, WayWord::Any, WayKernel::StartScan,
     Trick::Windows, false},
    {SegmentWay::Taken, "Taken", WayPath::Both, WayWord::Longer, WayKernel::TakenScan,
     Trick::TakenScan, true},
    {SegmentWay::DenseWholeOnly, "DenseWholeOnly", WayPath::InPlace, WayWord::Longer,
     WayKernel::StartScan, Trick::InPlace, true},
    {SegmentWay::ListedStarts, "ListedStarts", WayPath::InPlace, WayWord::Longer,
     WayKernel::StartScan, Trick::ListedStarts, true},
    {SegmentWay::FewStarts, "FewStarts", WayPath::InPlace, WayWord::Longer, WayKernel::StartScan,
     Trick::InPlace, true},
    {SegmentWay::Apart, "Apart", WayPath::InPlace, WayWord::Longer, WayKernel::ApartScan,
     Trick::ApartScan, true},
}};
constexpr std::size_t SegmentWayCount = SegmentWays.size();
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < SegmentWayCount; ++i) {
    if (static_cast<std::size_t>(SegmentWays[i].way) != i) {
      return false;
    }
  }
  return true;
}
static_assert(InEnumOrder(), "one row a way, in the enum's order");

constexpr const SegmentWayRow& RowOf(SegmentWay way) {
  return SegmentWays[static_cast<std::size_t>(way)];
}

using SegmentWayCounts = std::array<std::size_t, SegmentWayCount>;
using SegmentWaySet = std::array<bool, SegmentWayCount>;

// Possible starts in a window above which it counts as dense (measured: runs of a with aab
// against English text); after the taken scan, first characters of ToFind stand for them.
constexpr std::size_t DenseStartsPerWindow = 16;

// Possible starts in 32 windows below which listing them costs more than it saves
// (Trick::ListedStarts; bench/README.md has what moved it here).
constexpr std::size_t ListedStartsIn32Windows = 12;

// What the choice reads: what the run has, set once, and what the segments before showed.
struct WayChoice {
  bool oneCharacter;                   // ToFind is one character
  bool inPlace;                        // the in-place path (Trick::InPlace)
  bool takenScan;                      // the run has a taken scan
  bool apartScan;                      // and an apart scan, which pays above
  std::size_t apartStartsIn32Windows;  //   possible starts in 32 windows (its level's row)
  const SegmentWay* forcedWay;         // for tests (StreamChoices)
  SegmentWayCounts* waysRun;           // for tests: the segments that went each way
  bool denseSegment;                   // whether the last segment was dense with possible starts
  bool apartPays;  // whether it had enough possible starts for the apart scan to pay
  bool fewStarts;  // whether it had too few for their list to pay
};

// Whether the path, the word, the kernels and the tricks of this run have a way (SegmentWays).
inline bool HasWay(const WayChoice& ways, SegmentWay way) {
  const SegmentWayRow& row = RowOf(way);
  const bool path = row.path == WayPath::Both || (row.path == WayPath::InPlace) == ways.inPlace;
  const bool word =
      row.word == WayWord::Any || (row.word == WayWord::OneCharacter) == ways.oneCharacter;
  bool kernel = true;
  switch (row.kernel) {
    case WayKernel::StartScan:
      break;
    case WayKernel::TakenScan:
      kernel = ways.takenScan;
      break;
    case WayKernel::ApartScan:
      kernel = ways.apartScan;
      break;
  }
  return path && word && kernel && Uses(row.trick);
}

// The way through the next segment, chosen before its start scan from what the segments before
// showed.
inline SegmentWay ChooseWay(const WayChoice& ways) {
  if (ways.forcedWay != nullptr && RowOf(*ways.forcedWay).forced && HasWay(ways, *ways.forcedWay)) {
    return *ways.forcedWay;
  }
  if (ways.oneCharacter) {
    return SegmentWay::OneCharacter;
  }
  if (ways.denseSegment && HasWay(ways, SegmentWay::Taken)) {
    return SegmentWay::Taken;
  }
  if (!ways.inPlace) {
    return SegmentWay::CopyWindows;
  }
  if (ways.denseSegment) {
    return SegmentWay::DenseWholeOnly;
  }
  if (ways.apartPays && HasWay(ways, SegmentWay::Apart)) {
    return SegmentWay::Apart;
  }
  return ways.fewStarts || !HasWay(ways, SegmentWay::ListedStarts) ? SegmentWay::FewStarts
                                                                   : SegmentWay::ListedStarts;
}

// The taken scan and the apart scan find the possible starts they need themselves.
inline bool NeedsStartScan(SegmentWay way) {
  return RowOf(way).kernel == WayKernel::StartScan;
}

// Whether the start scan of a segment going `way` is followed by a test for no possible start:
// on the copy path, which refines its way on it, and in place for few starts, which pass such a
// segment at once. The other ways, chosen after segments of many, would pay 1-3 % for the test.
inline bool LooksForNone(const WayChoice& ways, SegmentWay way) {
  return !ways.inPlace || way == SegmentWay::FewStarts;
}

// The copy path's way through a segment whose possible starts are known, where the segment
// allows a cheaper one than that chosen: one with no possible start (`none`) goes out in one
// copy, or, with the output so far not copied yet (`asRead`), stays so, as does one the matcher
// takes nothing from (Trick::AsRead; `takesNone()` says, looked at only then). Not where a way is
// forced.
template <typename TakesNone>
SegmentWay RefineCopyWay(const WayChoice& ways, SegmentWay way, bool none, bool asRead,
                         TakesNone takesNone) {
  if (way == SegmentWay::Taken || ways.forcedWay != nullptr) {
    return way;
  }
  if (none) {
    return asRead ? SegmentWay::AsRead : SegmentWay::Copied;
  }
  return asRead && takesNone() ? SegmentWay::AsRead : way;
}

// Counts a segment that went `way`, for tests.
inline void CountWay(const WayChoice& ways, SegmentWay way) {
  if (ways.waysRun != nullptr) {
    ++(*ways.waysRun)[static_cast<std::size_t>(way)];
  }
}

// What a segment that went `way` showed: its count of possible starts (after the taken scan,
// first characters of ToFind stand for them).
inline void NoteSegmentStarts(WayChoice& ways, SegmentWay way, std::size_t starts,
                              std::size_t windows) {
  CountWay(ways, way);
  ways.denseSegment = starts > DenseStartsPerWindow * windows;
  ways.apartPays = starts * 32 > ways.apartStartsIn32Windows * windows;
  ways.fewStarts = starts * 32 < ListedStartsIn32Windows * windows;
}

// What a segment of the copy path that went `way` showed, where it has to choose cheaply (only a
// taken scan looks at it): dense, counted on its first and last windows alone (`first`, `last`:
// their possible starts; none in a segment found to have none).
inline void NoteCopySegment(WayChoice& ways, SegmentWay way, StartMask first, StartMask last) {
  CountWay(ways, way);
  ways.denseSegment = CountStarts(first) + CountStarts(last) > 2 * DenseStartsPerWindow;
}
