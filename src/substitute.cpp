// The matcher, a block at a time.
//
// The plain algorithm reads the input one character c at a time and holds the characters that
// have matched the start of ToFind so far (Matched, MatchLength of them):
//   - after a whole match, it writes ToReplace and c, and holds nothing: c is only copied;
//   - else, if c is the next character of ToFind, it holds c;
//   - else it writes Matched and c, and holds nothing: c is not tried as a first character.
// At the end of the input it writes ToReplace after a whole match, or else Matched.
//
// This unit gives the same output with these tricks:
//  1. Matched is never stored: it is always the first MatchLength characters of ToFind.
//  2. Input is read and output written StreamBlockSize bytes at a time. Where the replacement
//     changes the length, output gathers in a block of its own, which goes out whole, so those
//     writes stand at block edges of the file (but where the line ends are written as CR LF);
//     where it keeps the length (trick 9), a block goes out as read, less the characters of a
//     match open at its end, which go out with the next one.
//  3. The block is cut into windows of WindowSize bytes at fixed places. A start scan finds the
//     possible starts of SegmentWindows windows at a time (start_scan.h), so finding them never
//     waits on the matcher, and the matcher looks only at those places.
//  4. Windows end ToFind's length and one byte before the block's end, so everything that
//     decides an occurrence starting in a window is in the block. Past the last window the
//     careful path takes one character at a time, and carries an open match to the next block.
//  5. A byte that goes out as it came lands `shift` places past its own place in the output
//     block. Only a whole match moves the shift; a broken one writes nothing of its own.
//  6. Whether a match is whole is hard for the processor to guess, so nothing branches on it:
//     the window goes out as it came; at a possible start, ToReplace is stored whole (a whole
//     WordBuffer), then a window's worth of input from the first byte that goes out unchanged
//     is copied over it. After a broken match that byte is the start itself, and the copy puts
//     back every byte the store covered.
//  7. Both blocks have slack past their end, so the copies and stores of trick 6 are fixed-size
//     moves and room is checked once a window.
//  8. A one-character word matches whole wherever it starts, and the character after it is only
//     copied, so in a run of it every other one is taken, from the run's first. Which ones are
//     taken follows from the window's mask alone, with a carry (as fast parsers find escaped
//     quotes): no start is compared, and none waits on the one before.
//  9. Where ToReplace is as long as ToFind, every byte stays in its place: the matcher writes
//     the occurrences over the input block itself and writes that block out, with no output
//     block and no copies. A match open at a block's end holds its characters back; the next
//     block is read after room for them, where they are put back before it goes out. The
//     stores merge ToReplace in under a mask, 8 bytes at a time, without a branch on whether
//     the match is whole, but for windows dense with possible starts (see DenseStarts).
// 10. A loop over one window's starts ends at a count that is hard to guess, once a window. So
//     for trick 9 the starts of a whole segment are first listed in order, each window's first
//     few with no branch, and one loop runs over the list.
// 11. For a one-character word in place, the taken places of a window are written with no
//     branch: each byte of the mask picks from a table a word with all ones at its set bits,
//     and ToReplace is merged in under it, eight bytes at a time (with AVX-512, a window at a
//     time under the mask itself, taken_scan.h).
// 12. Where the segment before was dense with possible starts and the processor has a taken
//     scan (taken_scan.h), which places the matcher takes is found for whole windows at once,
//     with no start scan and no look at each start, so the cost does not grow with how many
//     there are; in place, the occurrences are also written under masks, a window at a time.
// 13. Where the output before a block went out in whole blocks, the copy of the block into the
//     output block waits for its first segment with an occurrence; a whole block with none,
//     and no match open at its end, is written from the input block itself, with no copy. (It
//     stands on the same 64-byte grid, which the kernel copies from fastest.)
// 14. For a word of two or three characters in place, where the processor has AVX-512, the start
//     rule's compares also tell which possible starts are whole. Where a window's possible starts
//     stand further apart than the word's length, from each other and from those of the window
//     before, the matcher reaches each of them and takes exactly the whole ones: the apart scan
//     (taken_scan.h) finds and writes those a window at a time, in the same pass. Only the few
//     close windows go start by start, from where the matcher leaves the window before. It
//     writes every window back, so it runs only after a segment with about a possible start a
//     window (ApartStartsIn32Windows), where it costs less than the listed starts of trick 10.
//
// Line ends: with CR LF read as a new-line, the words permitting (StreamLineEnds), the text is
// matched as stored and only a lone new-line written as CR LF, which gives the same bytes
// without a pass to fold the CR LFs.
#include "substitute.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "taken_scan.h"

namespace {

// Tricks switched off for measurement: the build's SWAPTEXT_TRICKS_OFF, a list of their numbers
// (CMakeLists.txt); each of 9, 10, 12, 13 and 14 can be, and the output stays the same.
#ifndef SWAPTEXT_TRICKS_OFF
#define SWAPTEXT_TRICKS_OFF
#endif
constexpr int TricksOff[] = {0, SWAPTEXT_TRICKS_OFF};

constexpr bool Uses(int trick) {
  return std::find(std::begin(TricksOff), std::end(TricksOff), trick) == std::end(TricksOff);
}

// Trick 3: a window's possible starts are one bit a byte of its mask.
static_assert(WindowSize == sizeof(StartMask) * CHAR_BIT);
// Trick 6: the copy after a broken match covers the whole ToReplace store.
static_assert(WindowSize >= WordCapacity);
// The prefix comparison loads ToFind's WordBuffer in 8-byte pieces.
static_assert(WordCapacity % sizeof(std::uint64_t) == 0);
// A read holds back at most one CR (line_ends.h).
static_assert(StreamBlockSize >= 2);

// Trick 7, input: the copy of trick 6 may start as late as the block's last byte but one. (The
// start scans and the prefix comparison read less far.)
constexpr std::size_t InputSlack = WindowSize;
static_assert(InputSlack >= WindowSize && InputSlack >= StartScanReach &&
              InputSlack >= WordCapacity);
// Trick 9: room before the bytes read, for the characters a match holds from the last block.
constexpr std::size_t HeldRoom = WindowSize;  // keeps the bytes read aligned as the block
static_assert(HeldRoom >= WordCapacity);
using InputBlock = std::array<char, HeldRoom + StreamBlockSize + InputSlack>;

// Trick 7, output: how far past the output place of its first byte one window can write. Its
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

Word WordOf(const WordBuffer& buffer) {
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  return {buffer, static_cast<std::size_t>(end - buffer.begin())};
}

std::string_view TextOf(const Word& word) {
  return {word.buffer.data(), word.length};
}

// All the matcher keeps from one block to the next.
struct Substitution {
  Word ToFind;
  Word ToReplace;
  StartScanFunction* startScan;
  TakenScan takenScan;  // nullptrs where there is none; no `find` for a one-character word
  bool denseSegment;    // whether the last segment was dense with possible starts
  bool manyStarts;      // whether it had enough for the apart scan to pay (trick 14)
  std::FILE* output;
  LineEnds lineEnds;        // how the input is read and the output written (StreamLineEnds)
  TextWriteState written;   // what the last write leaves for the next
  OutputBlock& pending;     // output that waits to be written
  std::size_t pendingSize;  // below StreamBlockSize before each step; next + shift in the fast path
  std::size_t MatchLength;  // characters of ToFind held at the end of the last block
  bool writeFailed;         // once set, nothing more is written
  bool inPlace;             // trick 9
  const SegmentWay* forcedWay;  // for tests (StreamChoices)
  SegmentWayCounts* waysRun;
  // Trick 9: ToReplace in 8-byte pieces, and which bytes of each it fills.
  std::array<std::uint64_t, WordCapacity / sizeof(std::uint64_t)> replaceWords;
  std::array<std::uint64_t, WordCapacity / sizeof(std::uint64_t)> replaceMasks;
};

void Write(Substitution& state, const char* bytes, std::size_t size) {
  if (!state.writeFailed) {
    state.writeFailed =
        !WriteText(state.output, bytes, size, state.lineEnds, state.startScan, state.written);
  }
}

// Writes the first StreamBlockSize bytes of the pending output and moves the rest to its front.
void WriteBlock(Substitution& state) {
  Write(state, state.pending.data(), StreamBlockSize);
  state.pendingSize -= StreamBlockSize;
  std::memmove(state.pending.data(), state.pending.data() + StreamBlockSize, state.pendingSize);
}

void MakeRoom(Substitution& state) {
  while (state.pendingSize >= StreamBlockSize) {
    WriteBlock(state);
  }
}

void Append(Substitution& state, std::string_view bytes) {
  std::memcpy(state.pending.data() + state.pendingSize, bytes.data(), bytes.size());
  state.pendingSize += bytes.size();
}

// What goes out for the held characters: ToReplace after a whole match, else Matched.
std::string_view HeldOutput(const Substitution& state) {
  return state.MatchLength == state.ToFind.length
             ? TextOf(state.ToReplace)
             : TextOf(state.ToFind).substr(0, state.MatchLength);
}

// Holds the characters from block[at] that go on with the match of MatchLength characters, and
// returns the place of the first that does not (the block's size where none stops it).
std::size_t HoldMatching(Substitution& state, std::string_view block, std::size_t at) {
  const std::string_view ToFind = TextOf(state.ToFind);
  while (state.MatchLength < ToFind.size() && at < block.size() &&
         block[at] == ToFind[state.MatchLength]) {
    ++state.MatchLength;
    ++at;
  }
  return at;
}

// Goes on with a match of MatchLength characters from block[at], then writes the held output
// and the character after it, as it came. Returns the place after what it took; the block's
// size where the match is still open at its end.
std::size_t TakeMatch(Substitution& state, std::string_view block, std::size_t at) {
  at = HoldMatching(state, block, at);
  if (at == block.size()) {
    return at;
  }
  Append(state, HeldOutput(state));
  state.pending[state.pendingSize++] = block[at];
  state.MatchLength = 0;
  return at + 1;
}

std::uint64_t Load64(const char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// How many bytes from `bytes` equal the start of ToFind, up to its `length`.
std::size_t CommonPrefix(const char* bytes, const char* ToFind, std::size_t length) {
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

// Possible starts in a window above which it counts as dense (measured: runs of a with aab
// against English text); after the taken scan, first characters of ToFind stand for them.
constexpr int DenseStarts = 16;

// std::popcount without a call (the baseline x86 instruction set has no popcnt).
std::size_t CountStarts(StartMask starts) {
  starts -= (starts >> 1) & (Ones * 0x55);
  starts = (starts & (Ones * 0x33)) + ((starts >> 2) & (Ones * 0x33));
  starts = (starts + (starts >> 4)) & (Ones * 0x0F);
  return static_cast<std::size_t>((starts * Ones) >> (WindowSize - CHAR_BIT));
}

// The possible starts of a segment's windows.
std::size_t CountSegmentStarts(const StartMasks& masks, std::size_t windows) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    count += CountStarts(masks[k]);
  }
  return count;
}

// One window of the fast path (tricks 5 and 6), from `next`, the next byte the matcher reads,
// with the window's possible starts.
void MatchWindow(const Substitution& state, const char* block, std::size_t window, StartMask starts,
                 std::size_t& next, std::size_t& shift) {
  // Taken once: each store to the output could otherwise be the state's own bytes to the
  // compiler, and make it read them again.
  const std::size_t length = state.ToFind.length;
  const char* const ToFind = state.ToFind.buffer.data();
  const char* const ToReplace = state.ToReplace.buffer.data();
  const std::size_t grows = state.ToReplace.length - length;  // wraps around when it shrinks
  char* const out = state.pending.data();  // out + (place + shift): the sum wraps, not the pointer

  std::memcpy(out + (next + shift), block + next, WindowSize);
  for (; starts != 0; starts &= starts - 1) {
    const std::size_t start = window + Lowest(starts);
    if (start < next) {  // taken in by the occurrence before
      continue;
    }
    // The match takes `same` characters and the one after them: the mismatch, or the character
    // after a whole match, which is only copied.
    const std::size_t same = CommonPrefix(block + start, ToFind, length);
    const std::size_t whole = 0 - std::size_t{same == length};
    std::memcpy(out + (start + shift), ToReplace, WordCapacity);
    const std::size_t unchanged = start + (length & whole);
    shift += grows & whole;
    std::memcpy(out + (unchanged + shift), block + unchanged, WindowSize);
    next = start + same + 1;
  }
  next = std::max(next, window + WindowSize);
}

// Trick 8: of the places where a one-character word stands, those the matcher takes: in each run
// of them, the first, the third, and so on. Adding each run's first bit, where it stands at an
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
StartMask TakenInRuns(StartMask starts) {
  constexpr StartMask Even = 0x5555555555555555;
  const StartMask runStarts = starts & ~(starts << 1);
  const StartMask evenRuns = (starts ^ (starts + (runStarts & Even))) & starts;
  return (evenRuns & Even) | (starts & ~evenRuns & ~Even);
}

// One window of the fast path for a one-character word (tricks 5, 6 and 8).
void MatchOneCharacterWindow(const Substitution& state, const char* block, std::size_t window,
                             StartMask starts, std::size_t& next, std::size_t& shift) {
  const char* const ToReplace = state.ToReplace.buffer.data();
  const std::size_t grows = state.ToReplace.length - 1;  // wraps around when it shrinks; never 0
  char* const out = state.pending.data();

  std::memcpy(out + (next + shift), block + next, WindowSize);
  if (next > window) {  // the first byte, right after an occurrence, is only copied
    starts &= next - window < WindowSize ? ~StartMask{0} << (next - window) : 0;
  }
  const StartMask taken = TakenInRuns(starts);
  for (StartMask left = taken; left != 0; left &= left - 1) {
    const std::size_t start = window + Lowest(left);
    std::memcpy(out + (start + shift), ToReplace, WordCapacity);
    shift += grows;
    std::memcpy(out + (start + 1 + shift), block + start + 1, WindowSize);
  }
  next = window + WindowSize + static_cast<std::size_t>(taken >> (WindowSize - 1));
}

// One window of the fast path with the occurrences the matcher takes in it known (tricks 5, 6
// and 12): each goes out as ToReplace, every other byte as it came.
void MatchTakenWindow(const Substitution& state, const char* block, std::size_t window,
                      StartMask taken, std::size_t& next, std::size_t& shift) {
  const std::size_t length = state.ToFind.length;
  const char* const ToReplace = state.ToReplace.buffer.data();
  const std::size_t grows = state.ToReplace.length - length;  // wraps around when it shrinks
  char* const out = state.pending.data();

  std::memcpy(out + (next + shift), block + next, WindowSize);
  for (; taken != 0; taken &= taken - 1) {
    const std::size_t start = window + Lowest(taken);
    std::memcpy(out + (start + shift), ToReplace, WordCapacity);
    shift += grows;
    next = start + length;
    std::memcpy(out + (next + shift), block + next, WindowSize);
  }
  next = std::max(next, window + WindowSize);
}

// Whether the path and the kernels of this run have a way.
bool HasWay(const Substitution& state, SegmentWay way) {
  const bool one = state.ToFind.length == 1;
  switch (way) {
    case SegmentWay::OneCharacter:
      return one;
    case SegmentWay::Windows:
      return !one && !state.inPlace;
    case SegmentWay::Taken:
      return state.takenScan.find != nullptr;
    case SegmentWay::DenseStarts:
    case SegmentWay::ListedStarts:
      return !one && state.inPlace;
    case SegmentWay::Apart:
      return state.takenScan.findApart != nullptr;
    case SegmentWay::AsRead:
    case SegmentWay::Copied:
      return false;  // the copy path takes these where a segment allows (RefineCopyWay)
  }
  return false;
}

// The way through the next segment, chosen before its start scan from what the segments before
// showed: dense segments come in stretches, and so do those where the apart scan pays.
SegmentWay ChooseWay(const Substitution& state) {
  if (state.forcedWay != nullptr && HasWay(state, *state.forcedWay)) {
    return *state.forcedWay;
  }
  if (state.ToFind.length == 1) {
    return SegmentWay::OneCharacter;
  }
  if (state.denseSegment && HasWay(state, SegmentWay::Taken)) {
    return SegmentWay::Taken;
  }
  if (!state.inPlace) {
    return SegmentWay::Windows;
  }
  if (state.denseSegment) {
    return SegmentWay::DenseStarts;
  }
  return state.manyStarts && HasWay(state, SegmentWay::Apart) ? SegmentWay::Apart
                                                              : SegmentWay::ListedStarts;
}

// The taken scan and the apart scan find the possible starts they need themselves.
bool NeedsStartScan(SegmentWay way) {
  return way != SegmentWay::Taken && way != SegmentWay::Apart;
}

void CountWay(const Substitution& state, SegmentWay way) {
  if (state.waysRun != nullptr) {
    ++(*state.waysRun)[static_cast<std::size_t>(way)];
  }
}

// Possible starts in 32 windows above which the apart scan pays (trick 14), measured: it gains
// where a window holds more than about one (English "the" 1.2, "he" 1.3), and loses below, most
// where there are few ("to" 0.8, "of" and "and" 0.5, "ly" 0.1), as it writes every window back.
constexpr std::size_t ApartStartsIn32Windows = 28;

// What the possible starts of a segment tell of the next: dense segments come in stretches, and
// so do those where the apart scan pays. After the taken scan, first characters of ToFind stand
// for the possible starts.
void NoteSegmentStarts(Substitution& state, std::size_t starts, std::size_t windows) {
  state.denseSegment = starts > DenseStarts * windows;
  state.manyStarts = starts * 32 > ApartStartsIn32Windows * windows;
}

// Trick 12: fills taken[0, windows) for the segment the matcher enters at `next`, and returns
// where it leaves it; whether the segment was dense follows from the places of ToFind's first
// character the scan found there.
std::size_t FindTaken(Substitution& state, const char* bytes, std::size_t segment,
                      std::size_t windows, std::size_t next, StartMasks& taken) {
  std::size_t firsts = 0;
  const std::size_t leaves = state.takenScan.find(bytes + segment, windows, TextOf(state.ToFind),
                                                  next - segment, taken, firsts);
  NoteSegmentStarts(state, firsts, windows);
  return segment + leaves;
}

// Calls matchSegment(segment, windows, masks, way) for the segments from `next` in order, with the
// way chosen for each and the possible starts of its windows (tricks 3 and 4), where it needs
// them.
template <typename MatchOneSegment>
void ForEachSegment(const Substitution& state, const char* bytes, std::size_t size,
                    std::size_t next, MatchOneSegment matchSegment) {
  const std::size_t length = state.ToFind.length;
  StartMasks masks{};
  for (std::size_t segment = next; segment < size && size - segment > WindowSize + length;
       segment += SegmentWindows * WindowSize) {
    // Trick 4: the last window ends length + 1 bytes before the block's end, or sooner.
    const std::size_t windows =
        std::min(SegmentWindows, (size - segment - length - 1) / WindowSize);
    const SegmentWay way = ChooseWay(state);
    if (NeedsStartScan(way)) {
      state.startScan(bytes + segment, windows, TextOf(state.ToFind), masks);
    }
    matchSegment(segment, windows, masks, way);
  }
}

// Whether a segment of the copy path counts as dense: counted on its first and last windows
// alone, as this path has to choose cheaply (only a taken scan looks at it).
bool DenseAtEnds(const StartMasks& masks, std::size_t windows) {
  return CountStarts(masks[0]) + CountStarts(masks[windows - 1]) > 2 * DenseStarts;
}

bool NoPossibleStart(const StartMasks& masks, std::size_t windows) {
  return std::all_of(masks.begin(), masks.begin() + windows,
                     [](StartMask starts) { return starts == 0; });
}

// Trick 13: whether the matcher takes no occurrence in a segment; if so, `next` becomes where it
// leaves it.
bool LeavesUnchanged(const Substitution& state, const char* bytes, std::size_t segment,
                     std::size_t windows, const StartMasks& masks, std::size_t& next) {
  const std::size_t length = state.ToFind.length;
  const std::size_t end = segment + windows * WindowSize;
  if (NoPossibleStart(masks, windows)) {
    next = std::max(next, end);
    return true;
  }
  std::size_t at = next;
  for (std::size_t k = 0; k < windows; ++k) {
    for (StartMask starts = masks[k]; starts != 0; starts &= starts - 1) {
      const std::size_t start = segment + k * WindowSize + Lowest(starts);
      if (start >= at) {
        const std::size_t same = CommonPrefix(bytes + start, state.ToFind.buffer.data(), length);
        if (same == length) {
          return false;
        }
        at = start + same + 1;
      }
    }
  }
  next = std::max(at, end);
  return true;
}

// The copy path's way through a segment, where the segment allows a cheaper one than that chosen:
// with the output so far not copied yet (`asRead`), one it takes nothing from stays so (trick
// 13), and one with no possible start goes out in one copy. Not where a way is forced.
SegmentWay RefineCopyWay(const Substitution& state, SegmentWay way, bool asRead, const char* bytes,
                         std::size_t segment, std::size_t windows, const StartMasks& masks,
                         std::size_t& next) {
  if (way == SegmentWay::Taken || state.forcedWay != nullptr) {
    return way;
  }
  if (asRead && LeavesUnchanged(state, bytes, segment, windows, masks, next)) {
    return SegmentWay::AsRead;
  }
  return NoPossibleStart(masks, windows) ? SegmentWay::Copied : way;
}

// Trick 13: whether the careful path takes no occurrence from `next` to the block's end, and
// leaves no match open there.
bool TailUnchanged(const Substitution& state, std::string_view block, std::size_t next) {
  const std::string_view ToFind = TextOf(state.ToFind);
  for (next = block.find(ToFind[0], next); next != block.npos; next = block.find(ToFind[0], next)) {
    std::size_t same = 1;
    while (same < ToFind.size() && next + same < block.size() &&
           block[next + same] == ToFind[same]) {
      ++same;
    }
    if (same == ToFind.size() || next + same == block.size()) {
      return false;
    }
    next += same + 1;
  }
  return true;
}

// The fast path over the windows from `next` into the output block (tricks 3 to 8, 12, 13).
// Returns where the windows end. With `asRead`, the output so far is bytes[0, next), not yet
// copied, and stays so while the matcher takes no occurrence; it is cleared once it is copied.
std::size_t MatchWindows(Substitution& state, const char* bytes, std::size_t size, std::size_t next,
                         bool& asRead) {
  std::size_t shift = state.pendingSize - next;
  const auto copyAsRead = [&] {
    if (asRead) {
      std::memcpy(state.pending.data(), bytes, next);
      asRead = false;
    }
  };
  const auto makeRoom = [&] {
    if (next + shift >= StreamBlockSize) {
      state.pendingSize = next + shift;
      MakeRoom(state);
      shift = state.pendingSize - next;
    }
  };
  ForEachSegment(
      state, bytes, size, next,
      [&](std::size_t segment, std::size_t windows, const StartMasks& masks, SegmentWay way) {
        way = RefineCopyWay(state, way, asRead, bytes, segment, windows, masks, next);
        CountWay(state, way);
        if (way == SegmentWay::Taken) {
          // Trick 12: the matcher goes on from where the scan says it leaves.
          copyAsRead();
          StartMasks taken;
          const std::size_t leaves = FindTaken(state, bytes, segment, windows, next, taken);
          for (std::size_t k = 0; k < windows; ++k) {
            makeRoom();
            MatchTakenWindow(state, bytes, segment + k * WindowSize, taken[k], next, shift);
          }
          // The bytes up to there go out as they came.
          std::memcpy(state.pending.data() + (next + shift), bytes + next, WindowSize);
          next = std::max(next, leaves);
        } else if (way == SegmentWay::AsRead) {
          // Trick 13: the segment goes out as it came, and is not copied yet; `next` is past it.
          state.denseSegment = DenseAtEnds(masks, windows);
        } else if (way == SegmentWay::Copied) {
          // A segment with no possible start goes out as it came, in one copy.
          makeRoom();
          const std::size_t end = segment + windows * WindowSize;
          if (next < end) {
            std::memcpy(state.pending.data() + (next + shift), bytes + next, end - next);
            next = end;
          }
          state.denseSegment = false;
        } else {
          copyAsRead();
          for (std::size_t k = 0; k < windows; ++k) {
            makeRoom();
            if (way == SegmentWay::OneCharacter) {
              MatchOneCharacterWindow(state, bytes, segment + k * WindowSize, masks[k], next,
                                      shift);
            } else {
              MatchWindow(state, bytes, segment + k * WindowSize, masks[k], next, shift);
            }
          }
          state.denseSegment = DenseAtEnds(masks, windows);
        }
      });
  state.pendingSize = next + shift;
  return next;
}

// Trick 9: writes ToReplace over bytes[0, length) where `whole` is all ones, and leaves them as
// they are where it is zero, a piece of 8 bytes at a time and with no branch.
void ReplaceInPlace(const Substitution& state, char* bytes, std::uint64_t whole) {
  for (std::size_t piece = 0; piece * sizeof(std::uint64_t) < state.ToFind.length; ++piece) {
    char* const at = bytes + piece * sizeof(std::uint64_t);
    const std::uint64_t mask = state.replaceMasks[piece] & whole;
    const std::uint64_t merged = (Load64(at) & ~mask) | (state.replaceWords[piece] & mask);
    std::memcpy(at, &merged, sizeof merged);
  }
}

// Trick 11: each byte of eight bits as a byte of a word, all ones where its bit is set, in the
// order of the word's bytes in memory.
constexpr std::array<std::uint64_t, 256> ByteMasks = [] {
  std::array<std::uint64_t, 256> masks{};
  for (std::size_t bits = 0; bits < masks.size(); ++bits) {
    for (int j = 0; j < CHAR_BIT; ++j) {
      const int shift =
          std::endian::native == std::endian::little ? j * CHAR_BIT : (7 - j) * CHAR_BIT;
      masks[bits] |= ((bits >> j) & 1) != 0 ? std::uint64_t{0xFF} << shift : 0;
    }
  }
  return masks;
}();

// Trick 11: writes `replacement` (a word of one byte value) over the window's bytes whose bits
// are set in `marked`, a word at a time, with no branch on the bits.
void ReplaceMarked(char* window, StartMask marked, std::uint64_t replacement) {
  for (std::size_t piece = 0; piece < WindowSize / sizeof(std::uint64_t); ++piece) {
    char* const at = window + piece * sizeof(std::uint64_t);
    const std::uint64_t mask = ByteMasks[(marked >> (piece * CHAR_BIT)) & 0xFF];
    const std::uint64_t merged = (Load64(at) & ~mask) | (replacement & mask);
    std::memcpy(at, &merged, sizeof merged);
  }
}

// Trick 10: the places of a segment's possible starts, in order, from the segment's first byte.
// A window's first three are written whether or not it has them, so that only a window with more
// branches (on English text three beat two and four); places past the count are left over.
constexpr std::size_t PlacesPerWindow = 3;
using StartPlaces = std::array<std::uint16_t, SegmentWindows * WindowSize + PlacesPerWindow>;
static_assert(SegmentWindows * WindowSize <= UINT16_MAX);

std::size_t ListStarts(const StartMasks& masks, std::size_t windows, StartPlaces& places) {
  constexpr StartMask Last = StartMask{1} << (WindowSize - 1);
  std::size_t count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask starts = masks[k];
    const std::size_t window = k * WindowSize;
    const std::size_t inWindow = CountStarts(starts);
    // With the last bit set, no count is of zero bits, so that the compiler needs no branch.
    for (std::size_t j = 0; j < PlacesPerWindow; ++j) {
      places[count + j] = static_cast<std::uint16_t>(window + Lowest(starts | Last));
      starts &= starts - 1;
    }
    count += inWindow;
    if (inWindow > PlacesPerWindow) {
      for (std::size_t j = count - inWindow + PlacesPerWindow; j < count; ++j) {
        places[j] = static_cast<std::uint16_t>(window + Lowest(starts));
        starts &= starts - 1;
      }
    }
  }
  return count;
}

// Trick 9 at one possible start: returns the next byte the matcher reads, having written a whole
// match over the input (with `onlyWhole`, with a branch on it, else under a mask). A start that
// the occurrence before took in is passed over.
std::size_t TakeStartInPlace(const Substitution& state, char* bytes, std::size_t start,
                             bool onlyWhole, std::size_t next) {
  if (start < next) {
    return next;
  }
  const std::size_t length = state.ToFind.length;
  const std::size_t same = CommonPrefix(bytes + start, state.ToFind.buffer.data(), length);
  const bool whole = same == length;
  if (!onlyWhole || whole) {
    ReplaceInPlace(state, bytes + start, 0 - std::uint64_t{whole});
  }
  return start + same + 1;
}

// A segment with few possible starts: every start stores, as whether it is whole is hard to
// guess, and one loop runs over the segment's list of starts (trick 10).
std::size_t MatchStartsInPlace(const Substitution& state, char* bytes, std::size_t segment,
                               const StartPlaces& places, std::size_t count, std::size_t next) {
  for (std::size_t i = 0; i < count; ++i) {
    next = TakeStartInPlace(state, bytes, segment + places[i], false, next);
  }
  return next;
}

// A segment with few possible starts, without trick 10: every start stores, window by window.
std::size_t MatchStartsByWindowInPlace(const Substitution& state, char* bytes, std::size_t segment,
                                       std::size_t windows, const StartMasks& masks,
                                       std::size_t next) {
  for (std::size_t k = 0; k < windows; ++k) {
    for (StartMask starts = masks[k]; starts != 0; starts &= starts - 1) {
      next = TakeStartInPlace(state, bytes, segment + k * WindowSize + Lowest(starts), false, next);
    }
  }
  return next;
}

// A segment dense with possible starts: most break off, and a store at each would make the next
// start's load wait on it, so only whole matches are written; each window's loop over its
// starts ends where it is easy to guess.
std::size_t MatchDenseSegmentInPlace(const Substitution& state, char* bytes, std::size_t segment,
                                     std::size_t windows, const StartMasks& masks,
                                     std::size_t next) {
  for (std::size_t k = 0; k < windows; ++k) {
    const std::size_t window = segment + k * WindowSize;
    for (StartMask starts = masks[k]; starts != 0; starts &= starts - 1) {
      const std::size_t start = window + Lowest(starts);
      next = TakeStartInPlace(state, bytes, start, true, next);
    }
  }
  return next;
}

// A dense segment with a taken scan (trick 12): the occurrences the matcher takes are found for
// whole windows at once, and written over the input under masks.
std::size_t MatchTakenInPlace(Substitution& state, char* bytes, std::size_t segment,
                              std::size_t windows, std::size_t next) {
  StartMasks taken;
  next = FindTaken(state, bytes, segment, windows, next, taken);
  state.takenScan.write(bytes + segment, windows, taken, TextOf(state.ToReplace));
  return next;
}

// Where the matcher leaves a window all of whose possible starts from `next` on it reaches
// (trick 14): after the last one's match, or at the window's end. The taken ones have been
// written over already, so their length is not looked up again.
std::size_t LeaveAfter(const Substitution& state, const char* bytes, std::size_t window,
                       StartMask starts, StartMask taken, std::size_t next) {
  if (next > window) {
    starts &= next - window < WindowSize ? ~StartMask{0} << (next - window) : 0;
  }
  if (starts == 0) {
    return std::max(next, window + WindowSize);
  }
  const std::size_t inWindow = WindowSize - 1 - static_cast<std::size_t>(std::countl_zero(starts));
  const std::size_t last = window + inWindow;
  const std::size_t same =
      ((taken >> inWindow) & 1) != 0
          ? state.ToFind.length
          : CommonPrefix(bytes + last, state.ToFind.buffer.data(), state.ToFind.length);
  return std::max(window + WindowSize, last + same + 1);
}

// Trick 14: a segment through the apart scan, which writes the occurrences of all windows but
// the close ones. Those go start by start, in order, from where the matcher leaves the window
// before.
std::size_t MatchApartInPlace(Substitution& state, char* bytes, std::size_t segment,
                              std::size_t windows, StartMasks& masks, std::size_t next) {
  StartMasks taken;
  std::size_t count = 0;
  std::uint64_t close =
      state.takenScan.findApart(bytes + segment, windows, TextOf(state.ToFind),
                                TextOf(state.ToReplace), next - segment, masks, taken, count);
  for (; close != 0; close &= close - 1) {
    const std::size_t k = Lowest(close);
    const std::size_t window = segment + k * WindowSize;
    if (k > 0) {
      next = LeaveAfter(state, bytes, window - WindowSize, masks[k - 1], taken[k - 1], next);
    }
    for (StartMask starts = masks[k]; starts != 0; starts &= starts - 1) {
      next = TakeStartInPlace(state, bytes, window + Lowest(starts), false, next);
    }
  }
  const std::size_t last = windows - 1;
  next = LeaveAfter(state, bytes, segment + last * WindowSize, masks[last], taken[last], next);
  NoteSegmentStarts(state, count, windows);
  return next;
}

// The fast path over the windows from `next`, writing the occurrences over the input itself
// (tricks 3, 4, 8 to 12 and 14). Returns where the windows end.
std::size_t MatchWindowsInPlace(Substitution& state, char* bytes, std::size_t size,
                                std::size_t next) {
  const std::size_t length = state.ToFind.length;
  if (length == 1) {
    const std::uint64_t replacement = Ones * static_cast<unsigned char>(state.ToReplace.buffer[0]);
    ForEachSegment(
        state, bytes, size, next,
        [&](std::size_t segment, std::size_t windows, const StartMasks& masks, SegmentWay way) {
          CountWay(state, way);
          StartMasks taken;
          for (std::size_t k = 0; k < windows; ++k) {
            const std::size_t window = segment + k * WindowSize;
            // The first byte, right after an occurrence, is only copied.
            const StartMask starts = next > window ? masks[k] & ~StartMask{1} : masks[k];
            taken[k] = TakenInRuns(starts);
            next = window + WindowSize + static_cast<std::size_t>(taken[k] >> (WindowSize - 1));
          }
          if (state.takenScan.write != nullptr) {
            state.takenScan.write(bytes + segment, windows, taken, TextOf(state.ToReplace));
            return;
          }
          for (std::size_t k = 0; k < windows; ++k) {
            if (taken[k] != 0) {
              ReplaceMarked(bytes + segment + k * WindowSize, taken[k], replacement);
            }
          }
        });
    return next;
  }
  // Each way notes the count of possible starts it finds for the choice of the next: the listed
  // starts as it lists them, the taken and apart scans as they look, and only the dense way pays
  // for a count.
  StartPlaces places;
  ForEachSegment(state, bytes, size, next,
                 [&](std::size_t segment, std::size_t windows, StartMasks& masks, SegmentWay way) {
                   CountWay(state, way);
                   if (way == SegmentWay::Apart) {
                     next = MatchApartInPlace(state, bytes, segment, windows, masks, next);
                   } else if (way == SegmentWay::Taken) {
                     next = MatchTakenInPlace(state, bytes, segment, windows, next);
                   } else if (way == SegmentWay::DenseStarts) {
                     next = MatchDenseSegmentInPlace(state, bytes, segment, windows, masks, next);
                     NoteSegmentStarts(state, CountSegmentStarts(masks, windows), windows);
                   } else if (Uses(10)) {
                     const std::size_t count = ListStarts(masks, windows, places);
                     next = MatchStartsInPlace(state, bytes, segment, places, count, next);
                     NoteSegmentStarts(state, count, windows);
                   } else {
                     next = MatchStartsByWindowInPlace(state, bytes, segment, windows, masks, next);
                     NoteSegmentStarts(state, CountSegmentStarts(masks, windows), windows);
                   }
                   next = std::max(next, segment + windows * WindowSize);
                 });
  return next;
}

// The careful path, one character at a time from `next` to the block's end.
void MatchTail(Substitution& state, std::string_view block, std::size_t next) {
  while (next < block.size()) {
    MakeRoom(state);
    if (block[next] != state.ToFind.buffer[0]) {
      state.pending[state.pendingSize++] = block[next++];
    } else {
      state.MatchLength = 1;
      next = TakeMatch(state, block, next + 1);
    }
  }
}

void SubstituteBlock(Substitution& state, const char* bytes, std::size_t size) {
  const std::string_view text(bytes, size);
  std::size_t next = state.MatchLength > 0 ? TakeMatch(state, text, 0) : 0;
  // Trick 13: a whole block that goes out as it came is written from where it was read.
  bool asRead = Uses(13) && state.pendingSize == 0 && next == 0;
  next = MatchWindows(state, bytes, size, next, asRead);
  if (asRead) {
    if (size == StreamBlockSize && TailUnchanged(state, text, next)) {
      Write(state, bytes, size);
      state.pendingSize = 0;
      return;
    }
    std::memcpy(state.pending.data(), bytes, next);
    state.pendingSize = next;
  }
  MatchTail(state, text, next);
  MakeRoom(state);
}

// TakeMatch for trick 9: writes ToReplace over a whole match, which may begin in the characters
// held in front of the block.
std::size_t TakeMatchInPlace(Substitution& state, char* bytes, std::size_t size, std::size_t at) {
  at = HoldMatching(state, std::string_view(bytes, size), at);
  if (at == size) {
    return at;
  }
  const std::size_t length = state.ToFind.length;
  if (state.MatchLength == length) {
    std::memcpy(bytes + at - length, state.ToReplace.buffer.data(), length);
  }
  state.MatchLength = 0;
  return at + 1;
}

// MatchTail for trick 9.
void MatchTailInPlace(Substitution& state, char* bytes, std::size_t size, std::size_t next) {
  while (next < size) {
    if (bytes[next] != state.ToFind.buffer[0]) {
      ++next;
    } else {
      state.MatchLength = 1;
      next = TakeMatchInPlace(state, bytes, size, next + 1);
    }
  }
}

// Trick 9: the block in place. The characters held from the last block go back in the room in
// front of it, and those of a match open at its end stay out until the next one.
void SubstituteBlockInPlace(Substitution& state, char* bytes, std::size_t size) {
  const std::size_t held = state.MatchLength;
  std::memcpy(bytes - held, state.ToFind.buffer.data(), held);
  std::size_t next = held > 0 ? TakeMatchInPlace(state, bytes, size, 0) : 0;
  next = MatchWindowsInPlace(state, bytes, size, next);
  MatchTailInPlace(state, bytes, size, next);
  Write(state, bytes - held, size + held - state.MatchLength);
}

// With CR LF read as a new-line, the text as stored can be matched instead, and only a lone
// new-line written as CR LF, where neither word holds a CR or a LF and ToReplace is not empty:
// then no line end is in an occurrence, and the byte before each new-line stays a CR or not.
// (An occurrence replaced by nothing could bring a CR next to a new-line.)
LineEnds StreamLineEnds(LineEnds lineEnds, const WordBuffer& ToFind, const WordBuffer& ToReplace) {
  const auto holdsLineEnd = [](const WordBuffer& word) {
    return TextOf(WordOf(word)).find_first_of("\r\n") != std::string_view::npos;
  };
  if (lineEnds == LineEnds::CrLfAsNewLine && ToReplace[0] != '\0' && !holdsLineEnd(ToFind) &&
      !holdsLineEnd(ToReplace)) {
    return LineEnds::LoneNewLineAsCrLf;
  }
  return lineEnds;
}

}  // namespace

StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StreamChoices choices) {
  // In static storage, so that no stack limit is too small for them, and zero from the start,
  // as the fast path may look past the bytes read; one call runs at a time.
  alignas(WindowSize) static InputBlock block;
  alignas(WindowSize) static OutputBlock pending;
  Substitution state{.ToFind = WordOf(ToFind),
                     .ToReplace = WordOf(ToReplace),
                     .startScan = ChooseStartScan(choices.isa),
                     .takenScan = {nullptr, nullptr, nullptr},
                     .denseSegment = false,
                     .manyStarts = false,
                     .output = output,
                     .lineEnds = StreamLineEnds(choices.lineEnds, ToFind, ToReplace),
                     .written = {},
                     .pending = pending,
                     .pendingSize = 0,
                     .MatchLength = 0,
                     .writeFailed = false,
                     .inPlace = Uses(9) && WordOf(ToReplace).length == WordOf(ToFind).length,
                     .forcedWay = choices.forcedWay,
                     .waysRun = choices.waysRun,
                     .replaceWords = {},
                     .replaceMasks = {}};
  std::array<char, WordCapacity> fills{};
  std::fill_n(fills.begin(), state.ToReplace.length, '\xFF');
  for (std::size_t piece = 0; piece < state.replaceWords.size(); ++piece) {
    state.replaceWords[piece] = Load64(ToReplace.data() + piece * sizeof(std::uint64_t));
    state.replaceMasks[piece] = Load64(fills.data() + piece * sizeof(std::uint64_t));
  }
  const TakenScan takenScan =
      choices.takenScans != nullptr ? *choices.takenScans : ChooseTakenScan(choices.isa);
  state.takenScan.write = takenScan.write;
  if (Uses(12) && state.ToFind.length > 1 && state.ToFind.length <= TakenScanMaxLength) {
    state.takenScan.find = takenScan.find;
  }
  const bool inPlace = state.inPlace;
  if (Uses(14) && inPlace && state.ToFind.length > 1 && state.ToFind.length <= ApartScanMaxLength) {
    state.takenScan.findApart = takenScan.findApart;
  }

  char* const bytes = block.data() + HeldRoom;
  for (TextReadState read; !read.ended;) {
    const std::size_t size =
        ReadText(input, bytes, StreamBlockSize, state.lineEnds, state.startScan, read);
    if (state.ToFind.length == 0) {
      Write(state, bytes, size);
    } else if (inPlace) {
      SubstituteBlockInPlace(state, bytes, size);
    } else {
      SubstituteBlock(state, bytes, size);
    }
    if (state.writeFailed) {
      return StreamStatus::WriteFailed;
    }
  }
  // A short read that is not the end of the file is a failure too, whether or not the runtime
  // raised the stream's error flag for it.
  if (std::ferror(input) || !std::feof(input)) {
    return StreamStatus::ReadFailed;
  }
  if (state.MatchLength > 0) {  // the input ended in the middle of, or right after, an occurrence
    Append(state, HeldOutput(state));
  }
  Write(state, state.pending.data(), state.pendingSize);
  return state.writeFailed ? StreamStatus::WriteFailed : StreamStatus::Complete;
}
