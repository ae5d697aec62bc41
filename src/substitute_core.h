// The matcher's core: its plain algorithm and the tricks that give the same output faster, the
// state it keeps from block to block, the room its blocks leave, and the steps both paths share.
//
// The plain algorithm reads the input one character c at a time and holds the characters that
// have matched the start of ToFind so far (Matched, MatchLength of them):
//   - after a whole match, it writes ToReplace and c, and holds nothing: c is only copied;
//   - else, if c is the next character of ToFind, it holds c;
//   - else it writes Matched and c, and holds nothing: c is not tried as a first character.
// At the end of the input it writes ToReplace after a whole match, or else Matched.
//
// The tricks, by path, by their names (enum Trick, tricks.h; the build option SWAPTEXT_TRICKS_OFF
// takes the same names): each says what holds, where it is and what tests it. What those that can
// be left out gain is in bench/README.md. Every way through a segment is tested by
// SubstituteTable with that way forced (StreamChoices::forcedWay), and by SubstituteRandomized and
// the fuzz targets with every set of kernels.
//
// Both paths (this header, substitute.cpp, start_scan.h, taken_scan.h):
// MatchedFromWord: Matched is never stored: it is always the first MatchLength characters of
//     ToFind.
// Blocks: input is read and output written StreamBlockSize bytes at a time; a match open at a
//     block's end is carried to the next in MatchLength. Tested: SubstituteBlockEdges.
// Windows: the block is cut into windows of WindowSize bytes at fixed places. A start scan finds
//     the possible starts of SegmentWindows windows at a time (start_scan.h), so finding them
//     never waits on the matcher, and the matcher looks only at those places (ScanSegment).
//     Tested: StartScanKernel holds every scan to the start rule, mask for mask.
// WindowsInBlock: windows end ToFind's length bytes before the block's end, or sooner: an
//     occurrence that starts in a window's last byte and the byte after it, which is only
//     copied, are in the block, so the matcher leaves the windows at the block's end at the
//     latest (SegmentWindowsAt). Past the last window the careful path takes one character at a
//     time (MatchTail, MatchTailInPlace). Tested: a margin a byte smaller fails
//     SubstituteBlockEdges.WordsCutAtEveryPoint and SubstituteRandomized.
// OneCharacter: a one-character word matches whole wherever it starts, and the character after
//     it is only copied, so in a run of it every other one is taken, from the run's first. Which
//     ones are taken follows from the window's mask alone, with a carry (as fast parsers find
//     escaped quotes): no start is compared, and none waits on the one before (TakenInRuns,
//     worked example there). Tested: the one-character rows of the table, SubstituteDense.
// TakenScan: where the segment before was dense with possible starts (way_choice.h) and the
//     processor has a taken scan (taken_scan.h), which places the matcher takes is found for
//     whole windows at once, with no start scan and no look at each start: with AVX-512 VBMI in
//     a 64-bit build by the jump powers, whose cost does not grow with how many there are (in a
//     32-bit one they are slower than the walk); with AVX2 or SSE2 by a walk over a table of
//     same(p) + 1 made a vector at a time (taken_walk_level.h), two or four of the matcher's steps
//     a byte read for short words (FindTaken; MatchTakenWindow, MatchTakenInPlace). Tested:
//     TakenScanKernel, each level's against the model, the model against the matcher, the
//     `models` set of kernels on any processor. UTF-16 text takes the walk on units in its dense
//     segments (utf16_stream.cpp; tested: Utf16TakenWalkKernel, SubstituteUtf16).
// RareScan: after a segment with no possible start, as where a word is rare, the next is first
//     looked over for ToFind's first character followed by its first or second, in one register
//     with no mask a window, and scanned in full only where one stands (the rare scan of
//     kernels.h, ScanSegment). Where the look fails more than a third of the time in a block, as
//     where ToFind's first two characters are common and its first three rare ("weatherwoman"), the
//     block goes on with the full scan alone. Tested: StartScanKernel holds the rare scans to the
//     rule too, on sparse segments; the table's cases of rare words. UTF-16 text takes the look
//     on units (utf16_stream.cpp; tested: Utf16StartScanKernel, SubstituteUtf16).
// The way through each segment (SegmentWay) is chosen in one place, way_choice.h, before its start
// scan, from what the segments before showed: each path asks for it, runs it, and reports the
// segment's count of possible starts.
//
// The copy path, where ToReplace changes the length (copy_path.cpp): output gathers in a block of
// its own, which goes out whole, so those writes stand at block edges of the file (where the line
// ends are written as CR LF, at multiples of WriteEdge, line_ends.h).
// OutputShift: a byte that goes out as it came lands `shift` places past its own place in the
//     output block (OutputPlace). Only a whole match moves the shift; a broken one writes nothing
//     of its own. Tested: the table's rows with a shorter, longer or empty ToReplace (Windows),
//     and SubstituteBlockEdges.OutputFillsABlockRightAfterAnOccurrence.
// StoreThenCopy: whether a match is whole is hard for the processor to guess, so nothing branches
//     on it: the window goes out as it came; at a possible start, ToReplace is stored whole (a
//     whole WordBuffer), then a window's worth of input from the first byte that goes out
//     unchanged is copied over it. After a broken match that byte is the start itself, and the
//     copy puts back every byte the store covered (MatchWindow).
// Slack: both blocks have slack past their end, so the copies and stores of StoreThenCopy are
//     fixed-size moves and room is checked once a window (InputSlack, WindowOutputReach,
//     OutputSlack).
// AsRead: where the output before a block went out in whole blocks, the copy of the block into
//     the output block waits for its first segment with an occurrence; a whole block with none,
//     and no match open at its end, is written from the input block itself, with no copy. (It
//     stands on the same 64-byte grid, which the kernel copies from fastest.) (LeavesUnchanged,
//     RefineCopyWay, TailUnchanged, SubstituteBlock.) Tested: the table's cases, whose segments
//     take it where no way is forced, SubstituteRandomized. UTF-16 text's copy path does the same
//     a block at a time (utf16_stream.cpp; tested: SubstituteUtf16).
//
// The in-place path, where ToReplace keeps the length (in_place_path.cpp):
// InPlace: every byte stays in its place: the matcher writes the occurrences over the input
//     block itself and writes that block out, with no output block and no copies. A block goes
//     out as read, less the characters of a match open at its end, which go out with the next
//     one: the next block is read after room for them (HeldRoom), where they are put back. The
//     stores merge ToReplace in under a mask, 8 bytes at a time, without a branch on whether the
//     match is whole (ReplaceInPlace), but for windows dense with possible starts
//     (DenseWholeOnly). Tested: the table's rows with a ToReplace as long, SubstituteInPlace,
//     SubstituteBlockEdges (held characters).
// ListedStarts: a loop over one window's starts ends at a count that is hard to guess, once a
//     window. So the starts of a whole segment are first listed in order, each window's first
//     few with no branch, and one loop runs over the list (ListStarts, MatchListedStartsInPlace).
//     Where a window holds fewer than about three in eight, the list costs more than the loop it
//     saves, so it runs only after a segment with ListedStartsIn32Windows or more; one with fewer
//     goes window by window (MatchFewStartsInPlace), and one with none passes at once. Tested:
//     the table's ListedStarts and FewStarts rows.
// MarkedWrite: for a one-character word, the taken places of a window are written with no
//     branch: each byte of the mask picks from a table a word with all ones at its set bits, and
//     ToReplace is merged in under it, eight bytes at a time (ReplaceMarked; with AVX-512 BW in a
//     64-bit build, a window at a time under the mask itself, taken_scan.h; with AVX2, blended in
//     under the mask made bytes, apart_scan.cpp). Tested: the one-character rows with the
//     portable and SSE2 kernels, which have no masked write, and with each level's;
//     WriteTakenKernel.
// ApartScan: for a word of two or three characters, on a processor with AVX2, the start rule's
//     compares also tell which possible starts are whole. The matcher passes a possible start by
//     only from one that stands the word's length or fewer places before it; where no whole one
//     stands that close after another possible start (of the window or the window before), it
//     takes exactly the whole ones: the apart scan (taken_scan.h, worked example there;
//     apart_scan.cpp) finds and writes those a window at a time, in the same pass. Only the few
//     close windows go start by start, from where the matcher leaves the window before
//     (MatchApartInPlace, LeaveAfter); a start near another in a window's last places makes it
//     close too, as where the matcher leaves it then depends on which it reaches. It writes every
//     window back, so it runs only after a segment with enough possible starts (ApartThresholds,
//     way_choice.h). Tested: ApartScanKernel, against the model, the model against the matcher,
//     SubstituteInPlace.
//
// Line ends: with CR LF read as a new-line, the words permitting (StreamLineEnds), the text is
// matched as stored and only a lone new-line written as CR LF, which gives the same bytes
// without a pass to fold the CR LFs.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kernels.h"
#include "substitute.h"
#include "taken_scan.h"
#include "tricks.h"
#include "way_choice.h"

// Windows: a window's possible starts are one bit a byte of its mask.
static_assert(WindowSize == sizeof(StartMask) * CHAR_BIT);
// StoreThenCopy: the copy after a broken match covers the whole ToReplace store.
static_assert(WindowSize >= WordCapacity);
// The prefix comparison loads ToFind's WordBuffer in 8-byte pieces.
static_assert(WordCapacity % sizeof(std::uint64_t) == 0);
// A read holds back at most one CR (line_ends.h).
static_assert(StreamBlockSize >= 2);

// Slack, input: the copy of StoreThenCopy may start as late as the block's last byte but one. (The
// start scans and the prefix comparison read less far.)
constexpr std::size_t InputSlack = WindowSize;
static_assert(InputSlack >= WindowSize && InputSlack >= StartScanReach &&
              InputSlack >= WordCapacity);
// InPlace: room before the bytes read, for the characters a match holds from the last block.
constexpr std::size_t HeldRoom = WindowSize;  // keeps the bytes read aligned as the block
static_assert(HeldRoom >= WordCapacity);
using InputBlock = std::array<char, HeldRoom + StreamBlockSize + InputSlack>;

// Slack, output: how far past the output place of its first byte one window can write. Its
// last occurrence ends at most a word past the window, its copy goes a window further, and each
// of its whole occurrences, at most one every two bytes, moves the shift by less than a word.
constexpr std::size_t WindowOutputReach =
    2 * WindowSize + WordCapacity + (WindowSize / 2) * WordCapacity;
constexpr std::size_t OutputSlack = 4096;
static_assert(OutputSlack >= WindowOutputReach);
using OutputBlock = std::array<char, StreamBlockSize + OutputSlack>;

// A word and its length, found once a run. The fast path stores and compares its whole buffer.
struct Word {
  const WordBuffer& buffer;
  std::size_t length;
};

inline std::string_view TextOf(const Word& word) {
  return {word.buffer.data(), word.length};
}

// All the matcher keeps from one block to the next.
struct Substitution {
  Word ToFind;
  Word ToReplace;
  Kernels kernels;  // the run's level (kernels.h), less the taken scans its words do not allow
  WayChoice ways;   // what the choice of the way through each segment reads (way_choice.h)
  std::FILE* output;
  LineEnds lineEnds;        // how the input is read and the output written (StreamLineEnds)
  TextWriteState written;   // what the last write leaves for the next
  OutputBlock& pending;     // output that waits to be written
  std::size_t pendingSize;  // below StreamBlockSize before each step
  std::size_t MatchLength;  // characters of ToFind held at the end of the last block
  bool writeFailed;         // once set, nothing more is written
  // InPlace: ToReplace in 8-byte pieces, and which bytes of each it fills.
  std::array<std::uint64_t, WordCapacity / sizeof(std::uint64_t)> replaceWords;
  std::array<std::uint64_t, WordCapacity / sizeof(std::uint64_t)> replaceMasks;
};

// The plain matcher for UTF-16 text (utf16_stream.cpp), which SubstituteStream hands it to.
StreamStatus SubstituteUtf16Stream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                                   const WordBuffer& ToReplace, const StreamChoices& choices);

// The two paths through a block of `size` bytes read at `bytes` (InputBlock, after HeldRoom).
void SubstituteBlock(Substitution& state, const char* bytes, std::size_t size);
void SubstituteBlockInPlace(Substitution& state, char* bytes, std::size_t size);

// Writes bytes out, unless a write has failed before.
inline void Write(Substitution& state, const char* bytes, std::size_t size) {
  if (!state.writeFailed) {
    state.writeFailed = !WriteText(state.output, bytes, size, state.lineEnds,
                                   state.kernels.lineEnds, state.written);
  }
}

// Writes the first StreamBlockSize bytes of the pending output and moves the rest to its front.
inline void WriteBlock(Substitution& state) {
  Write(state, state.pending.data(), StreamBlockSize);
  state.pendingSize -= StreamBlockSize;
  std::memmove(state.pending.data(), state.pending.data() + StreamBlockSize, state.pendingSize);
}

inline void MakeRoom(Substitution& state) {
  while (state.pendingSize >= StreamBlockSize) {
    WriteBlock(state);
  }
}

inline void Append(Substitution& state, std::string_view bytes) {
  std::memcpy(state.pending.data() + state.pendingSize, bytes.data(), bytes.size());
  state.pendingSize += bytes.size();
}

// What goes out for the held characters: ToReplace after a whole match, else Matched.
inline std::string_view HeldOutput(const Substitution& state) {
  return state.MatchLength == state.ToFind.length
             ? TextOf(state.ToReplace)
             : TextOf(state.ToFind).substr(0, state.MatchLength);
}

// Holds the characters from block[at] that go on with the match of MatchLength characters, and
// returns the place of the first that does not (the block's size where none stops it).
inline std::size_t HoldMatching(Substitution& state, std::string_view block, std::size_t at) {
  const std::string_view ToFind = TextOf(state.ToFind);
  while (state.MatchLength < ToFind.size() && at < block.size() &&
         block[at] == ToFind[state.MatchLength]) {
    ++state.MatchLength;
    ++at;
  }
  return at;
}

inline std::uint64_t Load64(const char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// How many bytes from `bytes` equal the start of ToFind, up to its `length`.
inline std::size_t CommonPrefix(const char* bytes, const char* ToFind, std::size_t length) {
  std::size_t same = 0;
  for (; same < length; same += sizeof(std::uint64_t)) {
    const std::uint64_t difference = Load64(bytes + same) ^ Load64(ToFind + same);
    if (difference != 0) {
      // The first byte that differs is the difference's lowest on a little-endian machine and
      // its highest on a big-endian one.
      const std::size_t bits = std::endian::native == std::endian::little
                                   ? Lowest(difference)
                                   : static_cast<std::size_t>(std::countl_zero(difference));
      same += bits / CHAR_BIT;
      break;
    }
  }
  return std::min(same, length);
}

// 0x0101...01: a byte value times Ones fills every byte of a word with it.
constexpr std::uint64_t Ones = ~std::uint64_t{0} / 255;

// Whether a segment's windows hold no possible start: one OR of all their masks, with no branch
// a window, as most segments of a rare word hold none.
inline bool NoPossibleStart(const StartMasks& masks, std::size_t windows) {
  StartMask any = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    any |= masks[k];
  }
  return any == 0;
}

// The possible starts of a segment's windows.
inline std::size_t CountSegmentStarts(const StartMasks& masks, std::size_t windows) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    count += CountStarts(masks[k]);
  }
  return count;
}

// OneCharacter: of the places where a one-character word stands, those the matcher takes: in each
// run of them, the first, the third, and so on. Adding each run's first bit, where it stands at an
// even place, carries through that run alone and so marks the runs that start at even places.
// Worked example, a window's first eight bytes, byte 0 first (its lowest bit):
//   bytes              a a a . a a . a
//   starts             1 1 1 0 1 1 0 1
//   runStarts          1 0 0 0 1 0 0 1   starts & ~(starts << 1): the first of each run
//   & Even             1 0 0 0 1 0 0 0   those at even places
//   starts + that      0 0 0 1 0 0 1 1   the carry runs through each such run and out of it
//   evenRuns           1 1 1 0 1 1 0 0   (starts ^ sum) & starts: the runs from even places
//   taken              1 0 1 0 1 0 0 1   even places of those runs, odd places of the others
// The matcher takes bytes 0, 2, 4 and 7 of "aaa.aa.a", and copies 1 and 5 after an occurrence.
inline StartMask TakenInRuns(StartMask starts) {
  constexpr StartMask Even = 0x5555555555555555;
  const StartMask runStarts = starts & ~(starts << 1);
  const StartMask evenRuns = (starts ^ (starts + (runStarts & Even))) & starts;
  return (evenRuns & Even) | (starts & ~evenRuns & ~Even);
}

// TakenScan: fills taken[0, windows) for the segment the matcher enters at `next`, and returns
// where it leaves it; `firsts` becomes the count of ToFind's first character the scan found
// there, which stands for the segment's possible starts.
inline std::size_t FindTaken(const Substitution& state, const char* bytes, std::size_t segment,
                             std::size_t windows, std::size_t next, StartMasks& taken,
                             std::size_t& firsts) {
  firsts = 0;
  const std::size_t leaves = state.kernels.taken.find(
      bytes + segment, windows, TextOf(state.ToFind), next - segment, taken, firsts);
  return segment + leaves;
}

// The bytes from one segment's first to the next one's.
constexpr std::size_t SegmentBytes = SegmentWindows * WindowSize;

// WindowsInBlock: the windows of the segment at `segment`, 0 where none is left. The last window
// ends `length` bytes before the block's end, or sooner.
inline std::size_t SegmentWindowsAt(const Substitution& state, std::size_t size,
                                    std::size_t segment) {
  const std::size_t length = state.ToFind.length;
  if (segment >= size || size - segment < WindowSize + length) {
    return 0;
  }
  return std::min(SegmentWindows, (size - segment - length) / WindowSize);
}

// RareScan: what the segments of a block before showed the start scans: whether the last had no
// possible start, and how often more the rare scan's look has served in this block than it has
// not, at twice the cost.
struct SegmentScan {
  bool afterNone = false;
  int lookBalance = 0;
};

// Windows and RareScan: fills masks with the possible starts of the segment's windows, where its
// way needs them (NeedsStartScan), and returns whether it holds none: found once a segment, for
// both the matcher and the choice of scan, after the rare scan on every path and after the full
// scan where the way looks for none (LooksForNone); else false.
inline bool ScanSegment(const Substitution& state, SegmentScan& scan, const char* bytes,
                        std::size_t segment, std::size_t windows, SegmentWay way,
                        StartMasks& masks) {
  bool none = false;
  if (NeedsStartScan(way)) {
    if (scan.afterNone && scan.lookBalance >= 0) {
      const bool served =
          state.kernels.rareStartScan(bytes + segment, windows, TextOf(state.ToFind), masks);
      scan.lookBalance += served ? 1 : -2;
      none = served || NoPossibleStart(masks, windows);
    } else {
      state.kernels.startScan(bytes + segment, windows, TextOf(state.ToFind), masks);
      none = LooksForNone(state.ways, way) && NoPossibleStart(masks, windows);
    }
  }
  scan.afterNone = Uses(Trick::RareScan) && none;
  return none;
}
