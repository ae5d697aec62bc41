// The matcher for UTF-16 text: the one-pass rule on code units of two bytes, in blocks of the
// same fixed size as bytes. Line ends are units like any other, kept as stored.
//
// The plain algorithm is the byte matcher's, a unit for a character: hold a unit that goes on
// with ToFind; write the held units and the unit where one does not; write ToReplace and the unit
// after a whole match. The fast path takes a block at a time:
//   1. Possible starts. The level's start scan on units (start_scan.h) marks each unit of a
//      64-byte window (32 units) where the matcher, Idle there, may start an occurrence; an
//      unmarked unit where the matcher is Idle is copied unlooked at. After a segment with none,
//      the next is first looked over for ToFind's first unit followed by its first or second,
//      and scanned in full only where one stands (Trick::RareScan, the byte matcher's look on
//      units).
//   2. From each marked unit at or after the place where the matcher is Idle again, the plain
//      rule runs a unit at a time; the units before it are copied whole. Only the windows that
//      hold a start are visited (a bit each), unless nearly all did in the segment before.
//      Where the match and the unit after it are in the block, with no branch a start:
//      - a word of three units or more (two on the copy path) is compared 8 bytes at a time by
//        exclusive or, and its output made under a mask (in place) or chosen (gathered), as
//        whether it is whole is hard to guess (TakeStart);
//      - a word of one unit is whole wherever it starts and takes the unit after: no compare
//        (MatchOneUnit, the byte matcher's OneCharacter); gathered, the output's room is made
//        once a window (WindowOutputReach, the byte matcher's Slack).
//   2a. Dense segments (Trick::TakenScan): after a segment whose first and last windows hold more
//      possible starts than DenseStartsPerUnitWindow each on average, the level's taken walk on
//      units (taken_walk_level.h, the byte walk's source) finds the places the matcher takes in
//      the next, with no look at each possible start; the units between are copied whole. The walk
//      reads up to ToFind's length - 1 units past the segment, and the matcher leaves it at most
//      ToFind's length on (after a match from its last unit, and the unit after it), so it runs
//      where the block holds those (WalksSegment). It counts ToFind's first units, which stand for
//      the possible starts of the segment after.
//   3. In place: where ToReplace has as many units as ToFind, a whole match is written over the
//      block read, and the block is written as it stands; the units a match holds at the block's
//      end wait in room before the next block (HeldUnitsRoom), as the byte matcher's do. Else the
//      output gathers in a block of its own and goes out in whole blocks, at the same edges as a
//      copy's writes. Where the output before a block went out in whole blocks, that block is
//      first matched as in place, as if it went out as read: at its first whole match, what it
//      holds so far is gathered and the rest goes on as before; a block with none is written as
//      read, with no copy (Trick::AsRead, as the byte matcher's).
// A file of an odd size ends in half a unit: the byte is carried from block to block and written
// last.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "substitute_core.h"

namespace {

constexpr std::size_t UnitSize = 2;
constexpr std::size_t WindowUnits = WindowSize / UnitSize;
// Units past a window that the start rule looks at.
constexpr std::size_t ScanReachUnits = StartScanReach;

// The bytes of a UTF-16 word up to its terminator, a unit of zero.
std::string_view Utf16TextOf(const WordBuffer& word) {
  std::size_t size = 0;
  while (size + UnitSize <= word.size() && (word[size] != '\0' || word[size + 1] != '\0')) {
    size += UnitSize;
  }
  return {word.data(), std::min(size, word.size())};
}

// A unit as stored, its two bytes as one value in the processor's order.
std::uint16_t UnitAt(const char* at) {
  std::uint16_t unit = 0;
  std::memcpy(&unit, at, sizeof unit);
  return unit;
}

// A block read, after room for the units a match holds from the block before; and the output
// block of the copy path.
// The room holds the units a match holds, or the mark in front of the first block, in whole
// windows, so that the bytes read stay aligned as the block.
constexpr std::size_t HeldUnitsRoom =
    (WordCapacity + UnitSize + WindowSize - 1) / WindowSize * WindowSize;
static_assert(HeldUnitsRoom >= WordCapacity + UnitSize && HeldUnitsRoom % WindowSize == 0);
constexpr std::size_t UnitSlack = WindowSize;
static_assert(UnitSlack >= ScanReachUnits * UnitSize);
using Utf16Block = std::array<char, HeldUnitsRoom + UnitSize + StreamBlockSize + UnitSlack>;
// One step adds at most a word and a unit past the block's size, or a span of units copied whole,
// which Flush takes down to less than a block first.
// A window of a one-unit word adds at most its units and a word for each, after room made once
// (MatchOneUnit), with the reach of the last copies.
constexpr std::size_t WindowOutputReach =
    WindowSize + WindowUnits * WordCapacity + WordCapacity + WindowSize;
using Utf16Pending = std::array<char, std::max(2 * StreamBlockSize + 2 * WordCapacity + UnitSize,
                                               StreamBlockSize + WindowOutputReach)>;

// Where the output goes while a block is matched: in place, gathered in the output block, or
// as read until the first whole match, then gathered (step 3).
enum class Output { InPlace, Gathered, AsRead };

using WordPieces = std::array<std::uint64_t, WordCapacity / sizeof(std::uint64_t)>;
static_assert(WordCapacity % sizeof(std::uint64_t) == 0);

struct Utf16Run {
  StartScanFunction* scan;          // the level's start scan on units
  RareStartScanFunction* rareScan;  // its scan for rare starts, or nullptr
  TakenScanFunction* walk;          // its taken walk on units, or nullptr
  bool denseSegment;                // whether the segment before was dense with possible starts
  std::string_view find;
  std::string_view replace;
  bool inPlace;
  std::FILE* output;
  Utf16Pending& pending;
  std::size_t pendingSize;
  std::size_t MatchLength;  // in bytes: two a unit
  bool failed;
  std::size_t windowsWithStarts;  // of the segment before
  int lookBalance;         // how often more the rare look served in this block than not, by cost
  bool asRead;             // Output::AsRead: no whole match in this block yet
  const char* asReadFrom;  // Output::AsRead: where this block's output starts, as read
};

// In place: ToReplace in 8-byte pieces, and which bytes of each it fills, made for each block
// (SubstituteInPlace): not in the run, whose setup the copy path's loops follow in their
// function, and moved with.
struct ReplacementPieces {
  WordPieces words;
  WordPieces masks;
};
ReplacementPieces replacement;

// Writes the output's whole blocks (`all`: all of it), the rest moved to its front.
void Flush(Utf16Run& run, bool all);

// Copies `size` bytes `Chunk` at a time, up to Chunk - 1 past the end of both: a copy of a length
// the compiler cannot see is a call into the C runtime, which for a few bytes costs more than the
// copy (under Wine most of all). Long copies take that call.
constexpr std::size_t LongCopy = std::min<std::size_t>(1024, StreamBlockSize / 4);  // tests: small

template <std::size_t Chunk>
void CopyBytes(char* into, const char* bytes, std::size_t size) {
  if (size > LongCopy) {
    std::memcpy(into, bytes, size);
    return;
  }
  for (std::size_t at = 0; at < size; at += Chunk) {
    std::memcpy(into + at, bytes + at, Chunk);
    asm("");  // else GCC makes the loop a call to memcpy again
  }
}

// Adds to the output, which has room for it: a unit after a word Put made room for.
template <std::size_t Chunk>
[[gnu::always_inline]] inline void Append(Utf16Run& run, const char* bytes, std::size_t size) {
  CopyBytes<Chunk>(run.pending.data() + run.pendingSize, bytes, size);
  run.pendingSize += size;
}

// Adds to the output; first writes its whole blocks where it holds one, so that what is added
// fits. Reads and writes up to Chunk - 1 bytes past the end (the block's UnitSlack, the word's
// buffer, the output's room past two blocks).
template <std::size_t Chunk>
[[gnu::always_inline]] inline void Put(Utf16Run& run, const char* bytes, std::size_t size) {
  if (run.pendingSize >= StreamBlockSize) {
    Flush(run, false);
  }
  Append<Chunk>(run, bytes, size);
}
constexpr std::size_t SpanChunk = 32;  // from the block read
static_assert(UnitSlack >= SpanChunk &&
              sizeof(Utf16Pending) >= 2 * StreamBlockSize + UnitSize + SpanChunk);

// Adds the first `size` bytes of a word, ToFind or ToReplace, where the output has room for its
// whole buffer: that is stored, in fixed moves with no loop, as how much of it goes out is hard
// to guess.
[[gnu::always_inline]] inline void AppendWord(Utf16Run& run, const char* word, std::size_t size) {
  std::memcpy(run.pending.data() + run.pendingSize, word, WordCapacity);
  run.pendingSize += size;
}

// AppendWord as Put does, first making room.
[[gnu::always_inline]] inline void PutWord(Utf16Run& run, const char* word, std::size_t size) {
  if (run.pendingSize >= StreamBlockSize) {
    Flush(run, false);
  }
  AppendWord(run, word, size);
}
static_assert(sizeof(Utf16Pending) >= StreamBlockSize + WordCapacity);

void Flush(Utf16Run& run, bool all) {
  const std::size_t size =
      all ? run.pendingSize : run.pendingSize - run.pendingSize % StreamBlockSize;
  if (!run.failed && size > 0) {
    run.failed = std::fwrite(run.pending.data(), 1, size, run.output) != size;
  }
  std::memmove(run.pending.data(), run.pending.data() + size, run.pendingSize - size);
  run.pendingSize -= size;
}

void WriteBytes(Utf16Run& run, const char* bytes, std::size_t size) {
  if (!run.failed && size > 0) {
    run.failed = std::fwrite(bytes, 1, size, run.output) != size;
  }
}

// The output of units[from, to) as read: in place, and as read, they stand already.
template <Output Way>
void Copy(Utf16Run& run, const char* units, std::size_t from, std::size_t to) {
  if (Way == Output::Gathered || (Way == Output::AsRead && !run.asRead)) {
    Put<SpanChunk>(run, units + from, to - from);
  }
}

// A whole match where the block went out as read so far: what it holds up to the match is
// gathered, and the block goes on gathered.
void GatherFromHere(Utf16Run& run, const char* start) {
  Put<SpanChunk>(run, run.asReadFrom, static_cast<std::size_t>(start - run.asReadFrom));
  run.asRead = false;
}

// The plain rule from a unit where the matcher holds MatchLength bytes of ToFind (step 2), up to
// `end`: gives where it is Idle again, or `end` with the match held. `start` is where the
// match's output goes in place: the held units' first place, before `bytes` where they came from
// the block before.
template <Output Way>
[[gnu::always_inline]] inline std::size_t MatchFrom(Utf16Run& run, char* bytes, std::size_t at,
                                                    std::size_t end, char* start) {
  const std::size_t length = run.find.size();
  const char* find = run.find.data();
  std::size_t matched = run.MatchLength;
  for (; at < end && matched < length && UnitAt(bytes + at) == UnitAt(find + matched);
       at += UnitSize) {
    matched += UnitSize;
  }
  if (at == end) {
    run.MatchLength = matched;
    return end;
  }
  const bool whole = matched == length;
  if (Way == Output::AsRead && run.asRead && whole) {
    GatherFromHere(run, start);
  }
  if (Way == Output::Gathered || (Way == Output::AsRead && !run.asRead)) {
    PutWord(run, whole ? run.replace.data() : find, whole ? run.replace.size() : matched);
    Append<UnitSize>(run, bytes + at, UnitSize);  // within the room Put left
  } else if (Way == Output::InPlace && whole) {
    CopyBytes<UnitSize>(start, run.replace.data(), run.replace.size());  // exactly: in place
  }
  run.MatchLength = 0;
  return at + UnitSize;  // the unit after is only copied
}

// A window's possible starts, a bit a unit: the scan's mask has no more, and a 32-bit build
// takes it in one register.
using UnitMask = std::uint32_t;
static_assert(WindowUnits == std::numeric_limits<UnitMask>::digits &&
              SegmentWindows <= std::numeric_limits<std::uint32_t>::digits);
// A segment's windows with starts where they go in turn, unmarked: seven in eight.
constexpr std::size_t MostWindows = SegmentWindows * 7 / 8;

// The starts of the window at `window` from `at` on: those before it the matcher passes by, all
// at once, not one by one.
UnitMask StartsFrom(UnitMask starts, std::size_t window, std::size_t at) {
  if (at <= window) {
    return starts;
  }
  return at >= window + WindowSize ? 0 : starts & (~UnitMask{0} << (at - window) / UnitSize);
}

// How many bytes from `bytes` on match ToFind, in whole units: the byte matcher's CommonPrefix (8
// bytes at a time by exclusive or) down to a unit's edge. ToFind has whole units, so a unit that
// matches in its first byte only is not counted.
std::size_t CommonUnits(const char* bytes, std::string_view find) {
  return CommonPrefix(bytes, find.data(), find.size()) / UnitSize * UnitSize;
}

// A word of one or two units is mostly whole where it may start, which the plain rule's branches
// guess well: the mask below took 1.5 times their time on English text.
constexpr std::size_t MostlyWholeUnits = 2;
// Only where a word of 64 bits is a register: in a 32-bit build the compare and the mask took 1.08
// times the time of the plain rule (UTF-16 English `the`, under Wine).
constexpr bool CompareWords = sizeof(std::size_t) >= sizeof(std::uint64_t);

// At a start from which the match and the unit after it are in the block, the matcher Idle at
// `at`: whether the match is whole is hard to guess (as for a word of three units or more), so
// nothing branches on it. In place, ToReplace is merged in under a mask that is all ones where it
// is whole (the byte matcher's ReplaceInPlace); gathered, the word that goes out, ToReplace or
// what of ToFind matched, is chosen without a branch and put as its whole buffer. Gives where the
// matcher is Idle again.
template <Output Way>
[[gnu::always_inline]] inline std::size_t TakeStart(Utf16Run& run, char* bytes, std::size_t start,
                                                    std::size_t at) {
  const std::size_t same = CommonUnits(bytes + start, run.find);
  const bool whole = same == run.find.size();
  if constexpr (Way == Output::InPlace) {
    const std::uint64_t wholeMask = 0 - std::uint64_t{whole};
    for (std::size_t piece = 0; piece * sizeof(std::uint64_t) < run.find.size(); ++piece) {
      char* const place = bytes + start + piece * sizeof(std::uint64_t);
      const std::uint64_t mask = replacement.masks[piece] & wholeMask;
      const std::uint64_t merged = (Load64(place) & ~mask) | (replacement.words[piece] & mask);
      std::memcpy(place, &merged, sizeof merged);
    }
  } else {
    if (start > at) {
      Copy<Way>(run, bytes, at, start);
    }
    PutWord(run, whole ? run.replace.data() : run.find.data(), whole ? run.replace.size() : same);
    Append<UnitSize>(run, bytes + start + same, UnitSize);
  }
  return start + same + UnitSize;
}

// A word of one unit, where the unit after each start is in the block: every start is a whole
// match, which takes the unit after it too, so no start is compared (the byte matcher's
// OneCharacter).
template <Output Way>
[[gnu::always_inline]] inline std::size_t MatchOneUnit(Utf16Run& run, char* bytes,
                                                       std::size_t window, UnitMask mask,
                                                       std::size_t at) {
  UnitMask starts = StartsFrom(mask, window, at);
  if (Way != Output::InPlace && starts != 0) {
    // Room once a window (as the byte copy path's Slack): what stands before the window goes
    // first, then the window adds at most its own units and a word for each (WindowOutputReach).
    if (at < window) {
      Put<SpanChunk>(run, bytes + at, window - at);
      at = window;
    }
    if (run.pendingSize >= StreamBlockSize) {
      Flush(run, false);
    }
  }
  for (; starts != 0; starts = StartsFrom(starts, window, at)) {
    const std::size_t start =
        window + static_cast<std::size_t>(std::countr_zero(starts)) * UnitSize;
    if constexpr (Way == Output::InPlace) {
      std::memcpy(bytes + start, run.replace.data(), UnitSize);
    } else {
      if (start > at) {
        Append<SpanChunk>(run, bytes + at, start - at);
      }
      AppendWord(run, run.replace.data(), run.replace.size());
      Append<UnitSize>(run, bytes + start + UnitSize, UnitSize);
    }
    at = start + 2 * UnitSize;
  }
  return at;
}

// A window's starts from `at` on, the matcher Idle there: gives where it is Idle again, or the
// block's end with a match held. `Dense`: in a segment after one where nearly every window held a
// start, where starts stand in runs whose matches break alike, which the plain rule's branches
// guess well (without the walk, dense runs took 1.2-1.5 times the time under TakeStart).
template <Output Way, bool Dense>
[[gnu::always_inline]] inline std::size_t MatchWindow(Utf16Run& run, char* bytes,
                                                      std::size_t window, UnitMask mask,
                                                      std::size_t at, std::size_t size) {
  if (Way != Output::AsRead && CompareWords && !Dense &&
      run.find.size() > (Way == Output::InPlace ? MostlyWholeUnits : 1) * UnitSize &&
      window + WindowSize + run.find.size() <= size) {
    for (UnitMask starts = StartsFrom(mask, window, at); starts != 0;
         starts = StartsFrom(starts, window, at)) {
      const std::size_t start =
          window + static_cast<std::size_t>(std::countr_zero(starts)) * UnitSize;
      at = TakeStart<Way>(run, bytes, start, at);
    }
    return at;
  }
  if (Way != Output::AsRead && run.find.size() == UnitSize && window + WindowSize < size) {
    return MatchOneUnit<Way>(run, bytes, window, mask, at);
  }
  for (UnitMask starts = StartsFrom(mask, window, at); starts != 0;
       starts = StartsFrom(starts, window, at)) {
    const std::size_t start =
        window + static_cast<std::size_t>(std::countr_zero(starts)) * UnitSize;
    if (start > at) {  // else the start follows right after where the matcher left off
      Copy<Way>(run, bytes, at, start);
    }
    at = MatchFrom<Way>(run, bytes, start, size, bytes + start);
  }
  return at;
}

// A segment's windows, their masks scanned: as MatchWindow. The windows with starts are first
// marked a bit each, so that the loop branches once a window with one, not once a window: half
// the windows of English text hold one, a branch hard to guess. Where nearly every window of
// the segment before held one, the mark saves no branch and costs its making: the windows go in
// turn.
template <Output Way>
std::size_t MatchWindows(Utf16Run& run, char* bytes, std::size_t segment, std::size_t windows,
                         const StartMasks& masks, std::size_t at, std::size_t size) {
  if (run.windowsWithStarts >= MostWindows) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < windows; ++k) {
      const auto mask = static_cast<UnitMask>(masks[k]);
      count += mask != 0 ? 1 : 0;
      at = MatchWindow<Way, true>(run, bytes, segment + k * WindowSize, mask, at, size);
    }
    run.windowsWithStarts = count;
    return at;
  }
  std::uint32_t marked = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    marked |= std::uint32_t{static_cast<UnitMask>(masks[k]) != 0} << k;
  }
  run.windowsWithStarts = CountStarts(marked);
  for (; marked != 0; marked &= marked - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(marked));
    at = MatchWindow<Way, false>(run, bytes, segment + k * WindowSize,
                                 static_cast<UnitMask>(masks[k]), at, size);
  }
  return at;
}

// Step 2a: the share of a window's possible starts above which a segment is dense, the byte
// matcher's (way_choice.h), for 32 units.
constexpr std::size_t DenseStartsPerUnitWindow = DenseStartsPerWindow * WindowUnits / WindowSize;

bool DenseStarts(const StartMasks& masks, std::size_t windows) {
  return CountStarts(masks[0]) + CountStarts(masks[windows - 1]) > 2 * DenseStartsPerUnitWindow;
}

// Step 2a: whether the segment of `windows` at byte `segment` goes through the walk: after a
// dense one, with the matcher Idle before its end (at `at`), in masks of two windows, and with
// what the walk reads and where the matcher can leave it in the block's `size` bytes.
bool WalksSegment(const Utf16Run& run, std::size_t segment, std::size_t windows, std::size_t at,
                  std::size_t size) {
  const std::size_t end = segment + windows * WindowSize;
  return run.denseSegment && windows % 2 == 0 && at < end && end + run.find.size() <= size;
}

// Step 2a over the segment: gives where the matcher is Idle again, past its windows.
template <Output Way>
std::size_t WalkSegment(Utf16Run& run, char* bytes, std::size_t segment, std::size_t windows,
                        std::size_t at, std::size_t& firsts) {
  StartMasks taken;
  const std::size_t entry = at > segment ? (at - segment) / UnitSize : 0;
  const std::size_t leaves =
      segment + UnitSize * run.walk(bytes + segment, windows / 2, run.find, entry, taken, firsts);
  for (std::size_t k = 0; k < windows / 2; ++k) {
    for (StartMask left = taken[k]; left != 0; left &= left - 1) {
      const std::size_t place = segment + (k * WindowSize + Lowest(left)) * UnitSize;
      Copy<Way>(run, bytes, at, place);
      if constexpr (Way == Output::InPlace) {
        CopyBytes<UnitSize>(bytes + place, run.replace.data(), run.replace.size());  // exactly
      } else {
        PutWord(run, run.replace.data(), run.replace.size());
      }
      at = place + run.find.size();
    }
  }
  Copy<Way>(run, bytes, at, leaves);
  return leaves;
}

// Step 1 for a segment; gives whether it holds no possible start. After a segment with none,
// the level's look for rare starts first (the byte matcher's RareScan), which scans in full only
// where one may stand; while in this block it has served at least half as often as it has not,
// at twice the cost, as where ToFind's first two units are common and its first three rare. Not
// on the copy path once it gathers, after a whole match in the block: the look there cost its
// loops over dense and common words 2-6 %.
template <Output Way>
bool ScanSegment(Utf16Run& run, const char* segment, std::size_t windows, StartMasks& masks) {
  if (Way != Output::Gathered && run.rareScan != nullptr && run.windowsWithStarts == 0 &&
      run.lookBalance >= 0) {
    const bool served = run.rareScan(segment, windows, run.find, masks);
    run.lookBalance += served ? 1 : -2;
    return served;
  }
  run.scan(segment, windows, run.find, masks);
  return false;
}

// Where the matcher stands in a block: Idle at `at`, at the segment from window `window` on;
// `begun` once it has taken the match held from the block before.
struct BlockPlace {
  std::size_t at;
  std::size_t window;
  bool begun;
};

// Steps 1 and 2 over bytes[0, size) of whole units from `from`; a match may be held at the end.
// As read, it stops at the segment after its first whole match, where the block goes on
// gathered, and gives that place.
template <Output Way>
BlockPlace MatchBlock(Utf16Run& run, char* bytes, BlockPlace from, std::size_t size) {
  static StartMasks masks;
  const std::size_t units = size / UnitSize;
  const std::size_t scanned = units > ScanReachUnits ? (units - ScanReachUnits) / WindowUnits : 0;
  std::size_t at = from.at;
  for (std::size_t first = from.window; first < scanned; first += SegmentWindows) {
    if (Way == Output::AsRead && !run.asRead) {
      return {at, first, true};
    }
    const std::size_t windows = std::min(SegmentWindows, scanned - first);
    if (Way != Output::AsRead && WalksSegment(run, first * WindowSize, windows, at, size)) {
      std::size_t firsts = 0;
      at = WalkSegment<Way>(run, bytes, first * WindowSize, windows, at, firsts);
      run.denseSegment = firsts > DenseStartsPerUnitWindow * windows;
      continue;
    }
    if (ScanSegment<Way>(run, bytes + first * WindowSize, windows, masks)) {
      run.windowsWithStarts = 0;
      run.denseSegment = false;
      continue;
    }
    at = MatchWindows<Way>(run, bytes, first * WindowSize, windows, masks, at, size);
    run.denseSegment = run.walk != nullptr && DenseStarts(masks, windows);
  }
  // The units past the whole windows, where the scan cannot see what follows: every first unit
  // of ToFind is looked at.
  for (std::size_t unit = std::max(at, scanned * WindowSize); unit < size; unit += UnitSize) {
    if (unit >= at && UnitAt(bytes + unit) == UnitAt(run.find.data())) {
      Copy<Way>(run, bytes, at, unit);
      at = MatchFrom<Way>(run, bytes, unit, size, bytes + unit);
    }
  }
  Copy<Way>(run, bytes, std::min(at, size), size);
  return {size, scanned, true};
}

// A block from `from`: first the match held from the block before, then the rest (steps 1 and 2).
template <Output Way>
BlockPlace SubstituteUnits(Utf16Run& run, char* bytes, std::size_t held, std::size_t size,
                           BlockPlace from) {
  if (!from.begun) {
    if (run.find.empty()) {
      Copy<Way>(run, bytes, 0, size);
      return {size, 0, true};
    }
    from.at = held > 0 ? MatchFrom<Way>(run, bytes, 0, size, bytes - held) : 0;
  }
  return MatchBlock<Way>(run, bytes, from, size);
}

// In place, in a function of its own on a 64-byte line, so that its loops stand where they do
// whatever the copy path's hold: dense runs took up to 4 % longer where a change there moved them.
[[gnu::noinline, gnu::aligned(64)]] void SubstituteInPlace(Utf16Run& run, char* bytes,
                                                           std::size_t held, std::size_t size) {
  std::array<char, WordCapacity> fills{};
  std::fill_n(fills.begin(), run.replace.size(), '\xFF');
  for (std::size_t piece = 0; piece < replacement.words.size(); ++piece) {
    replacement.words[piece] = Load64(run.replace.data() + piece * sizeof(std::uint64_t));
    replacement.masks[piece] = Load64(fills.data() + piece * sizeof(std::uint64_t));
  }
  SubstituteUnits<Output::InPlace>(run, bytes, held, size, {0, 0, false});
}

// A block as read (Output::AsRead) up to its first whole match, in a function of its own: with
// its loops among the others', the copy path's dense runs took 4-8 % longer.
[[gnu::noinline]] BlockPlace SubstituteAsRead(Utf16Run& run, char* bytes, std::size_t held,
                                              std::size_t size) {
  return SubstituteUnits<Output::AsRead>(run, bytes, held, size, {0, 0, false});
}

// A block read, `front` bytes of the mark before it and `held` of a match from the block before,
// and its output (step 3): all but the units a match holds at its end. In place, the block goes
// out as it stands, as it does as read.
void SubstituteBlock(Utf16Run& run, char* bytes, std::size_t front, std::size_t held,
                     std::size_t size) {
  run.asRead = run.inPlace || (Uses(Trick::AsRead) && run.pendingSize == 0);
  run.lookBalance = 0;
  run.asReadFrom = bytes - held - front;
  BlockPlace place{0, 0, false};
  if (run.inPlace) {
    SubstituteInPlace(run, bytes, held, size);
  } else {
    if (run.asRead) {
      place = SubstituteAsRead(run, bytes, held, size);
    } else {
      Put<1>(run, bytes - held - front, front);  // the mark, without AsRead
    }
    if (!run.asRead) {  // from where the block stopped going out as read
      SubstituteUnits<Output::Gathered>(run, bytes, held, size, place);
    }
  }
  if (run.asRead) {
    WriteBytes(run, run.asReadFrom, front + held + size - run.MatchLength);
  } else {
    Flush(run, false);
  }
}

// The end of the input: what a match holds, then half a unit where the file's size is odd.
StreamStatus Finish(Utf16Run& run, std::FILE* input, const StreamChoices& choices,
                    const char* bytes, std::size_t odd) {
  if (run.failed) {
    return StreamStatus::WriteFailed;
  }
  if (!ReadToTheEnd(input, choices)) {
    return StreamStatus::ReadFailed;
  }
  const bool whole = !run.find.empty() && run.MatchLength == run.find.size();
  const std::string_view last =
      whole ? run.replace : std::string_view(run.find.data(), run.MatchLength);
  if (run.inPlace) {
    WriteBytes(run, last.data(), last.size());
    WriteBytes(run, bytes, odd);  // a file of an odd size ends in half a unit
  } else {
    Put<1>(run, last.data(), last.size());
    Put<1>(run, bytes, odd);
    Flush(run, true);
  }
  return run.failed ? StreamStatus::WriteFailed : StreamStatus::Complete;
}

}  // namespace

__attribute__((aligned(64))) StreamStatus SubstituteUtf16Stream(std::FILE* input, std::FILE* output,
                                                                const WordBuffer& ToFind,
                                                                const WordBuffer& ToReplace,
                                                                const StreamChoices& choices) {
  static Utf16Block block;
  static Utf16Pending pending;
  const std::string_view find = Utf16TextOf(ToFind);
  const std::string_view replace = Utf16TextOf(ToReplace);
  const Kernels kernels = choices.kernels != nullptr ? *choices.kernels : WidestKernels();
  const bool walks = Uses(Trick::TakenScan) && find.size() > UnitSize;
  static_assert(WordCapacity / UnitSize <= TakenScanMaxLength);  // every word of units walks
  const Utf16Kernels units = Utf16KernelsOf(kernels);
  Utf16Run run{units.startScan,
               Uses(Trick::RareScan) ? units.rareStartScan : nullptr,
               walks ? units.takenWalk : nullptr,
               false,
               find,
               replace,
               find.size() == replace.size(),
               output,
               pending,
               0,
               0,
               false,
               0,
               0,
               false,
               nullptr};
  // The mark goes out as stored, never matched: in front of the first block, which is read that
  // much shorter, so that the writes end at the output's block edges as a copy's do
  // (bench/README.md: what writes two bytes off them cost under Wine).
  char* const bytes = block.data() + HeldUnitsRoom;
  std::size_t front = choices.mark.size();
  CopyBytes<1>(bytes - front, choices.mark.data(), front);
  std::size_t odd = 0;  // a byte of a unit cut by the block's end: 0 or 1
  for (TextReadState read{.read = choices.readInput, .ahead = choices.readAhead};
       !read.ended && !run.failed; front = 0) {
    const std::size_t held = run.MatchLength;  // put back before the block, from the last one
    std::memcpy(bytes - held, find.data(), held);
    const std::size_t size =
        odd + ReadText(input, bytes + odd, StreamBlockSize - front, LineEnds::AsStored, {}, read);
    const std::size_t whole = size - size % UnitSize;
    SubstituteBlock(run, bytes, front, held, whole);
    odd = size - whole;
    bytes[0] = bytes[whole];
  }
  return Finish(run, input, choices, bytes, odd);
}
