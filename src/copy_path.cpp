// The copy path: where ToReplace changes the length, output gathers in a block of its own
// (Trick::OutputShift, StoreThenCopy, Slack, OneCharacter, TakenScan and AsRead; substitute_core.h
// says what each holds). It runs the way through each segment that way_choice.h gives, and
// reports what each segment showed there.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "substitute_core.h"

namespace {

// OutputShift: where the fast path stands. `next` is the next byte of the input block the matcher
// reads; a byte from there that goes out as it came lands at next + shift in the output block.
// The shift wraps around where the output has fallen behind the input; the sum does not.
struct OutputPlace {
  std::size_t next;
  std::size_t shift;
};

OutputPlace PlaceOf(const Substitution& state, std::size_t next) {
  return {next, state.pendingSize - next};
}

std::size_t OutputSize(const OutputPlace& place) {
  return place.next + place.shift;
}

// StoreThenCopy: a window's worth of input from block[at] goes out as it came.
void PutUnchanged(char* out, const char* block, std::size_t at, const OutputPlace& place) {
  std::memcpy(out + (at + place.shift), block + at, WindowSize);
}

// StoreThenCopy: ToReplace, its whole WordBuffer, goes out at the place of block[at]; what follows
// the occurrence is put over the rest.
void PutReplacement(char* out, const char* ToReplace, std::size_t at, const OutputPlace& place) {
  std::memcpy(out + (at + place.shift), ToReplace, WordCapacity);
}

// One window of the fast path (OutputShift and StoreThenCopy), from place.next, with the window's
// possible starts.
void MatchWindow(const Substitution& state, const char* block, std::size_t window, StartMask starts,
                 OutputPlace& place) {
  // Taken once: each store to the output could otherwise be the state's own bytes to the
  // compiler, and make it read them again.
  const std::size_t length = state.ToFind.length;
  const char* const ToFind = state.ToFind.buffer.data();
  const char* const ToReplace = state.ToReplace.buffer.data();
  const std::size_t grows = state.ToReplace.length - length;  // wraps around when it shrinks
  char* const out = state.pending.data();

  PutUnchanged(out, block, place.next, place);
  for (; starts != 0; starts &= starts - 1) {
    const std::size_t start = window + Lowest(starts);
    if (start < place.next) {  // taken in by the occurrence before
      continue;
    }
    // The match takes `same` characters and the one after them: the mismatch, or the character
    // after a whole match, which is only copied.
    const std::size_t same = CommonPrefix(block + start, ToFind, length);
    const std::size_t whole = 0 - std::size_t{same == length};
    PutReplacement(out, ToReplace, start, place);
    const std::size_t unchanged = start + (length & whole);
    place.shift += grows & whole;
    PutUnchanged(out, block, unchanged, place);
    place.next = start + same + 1;
  }
  place.next = std::max(place.next, window + WindowSize);
}

// One window of the fast path for a one-character word (OutputShift, StoreThenCopy and
// OneCharacter).
void MatchOneCharacterWindow(const Substitution& state, const char* block, std::size_t window,
                             StartMask starts, OutputPlace& place) {
  const char* const ToReplace = state.ToReplace.buffer.data();
  const std::size_t grows = state.ToReplace.length - 1;  // wraps around when it shrinks; never 0
  char* const out = state.pending.data();

  PutUnchanged(out, block, place.next, place);
  if (place.next > window) {  // the first byte, right after an occurrence, is only copied
    starts &= place.next - window < WindowSize ? ~StartMask{0} << (place.next - window) : 0;
  }
  const StartMask taken = TakenInRuns(starts);
  for (StartMask left = taken; left != 0; left &= left - 1) {
    const std::size_t start = window + Lowest(left);
    PutReplacement(out, ToReplace, start, place);
    place.shift += grows;
    PutUnchanged(out, block, start + 1, place);
  }
  place.next = window + WindowSize + static_cast<std::size_t>(taken >> (WindowSize - 1));
}

// One window of the fast path with the occurrences the matcher takes in it known (OutputShift,
// StoreThenCopy and TakenScan): each goes out as ToReplace, every other byte as it came.
void MatchTakenWindow(const Substitution& state, const char* block, std::size_t window,
                      StartMask taken, OutputPlace& place) {
  const std::size_t length = state.ToFind.length;
  const char* const ToReplace = state.ToReplace.buffer.data();
  const std::size_t grows = state.ToReplace.length - length;  // wraps around when it shrinks
  char* const out = state.pending.data();

  PutUnchanged(out, block, place.next, place);
  for (; taken != 0; taken &= taken - 1) {
    const std::size_t start = window + Lowest(taken);
    PutReplacement(out, ToReplace, start, place);
    place.shift += grows;
    place.next = start + length;
    PutUnchanged(out, block, place.next, place);
  }
  place.next = std::max(place.next, window + WindowSize);
}

// AsRead: whether the matcher takes no occurrence in a segment that has possible starts; if so,
// `next` becomes where it leaves it.
bool LeavesUnchanged(const Substitution& state, const char* bytes, std::size_t segment,
                     std::size_t windows, const StartMasks& masks, std::size_t& next) {
  const std::size_t length = state.ToFind.length;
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
  next = std::max(at, segment + windows * WindowSize);
  return true;
}

// AsRead: whether the careful path takes no occurrence from `next` to the block's end, and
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

// AsRead: copies the output so far, the block as read up to place.next, where it is not yet.
void CopyAsRead(Substitution& state, const char* bytes, const OutputPlace& place, bool& asRead) {
  if (asRead) {
    std::memcpy(state.pending.data(), bytes, place.next);
    asRead = false;
  }
}

// Writes the output's whole blocks out once it holds one, so that a window has room.
void MakeRoomAt(Substitution& state, OutputPlace& place) {
  if (OutputSize(place) >= StreamBlockSize) {
    state.pendingSize = OutputSize(place);
    MakeRoom(state);
    place = PlaceOf(state, place.next);
  }
}

// The Taken way (TakenScan): the matcher goes on from where the scan says it leaves. Returns the
// count of ToFind's first character the scan found.
std::size_t MatchTakenSegment(Substitution& state, const char* bytes, std::size_t segment,
                              std::size_t windows, OutputPlace& place) {
  StartMasks taken;
  std::size_t firsts = 0;
  const std::size_t leaves = FindTaken(state, bytes, segment, windows, place.next, taken, firsts);
  for (std::size_t k = 0; k < windows; ++k) {
    MakeRoomAt(state, place);
    MatchTakenWindow(state, bytes, segment + k * WindowSize, taken[k], place);
  }
  // The bytes up to there go out as they came.
  PutUnchanged(state.pending.data(), bytes, place.next, place);
  place.next = std::max(place.next, leaves);
  return firsts;
}

// The Copied way: a segment with no possible start, up to `end`, goes out as it came, in one copy.
void CopySegment(Substitution& state, const char* bytes, std::size_t end, OutputPlace& place) {
  MakeRoomAt(state, place);
  if (place.next < end) {
    std::memcpy(state.pending.data() + OutputSize(place), bytes + place.next, end - place.next);
    place.next = end;
  }
}

// The fast path over the windows from `next` into the output block (Windows, WindowsInBlock,
// OutputShift, StoreThenCopy, Slack, OneCharacter, TakenScan, AsRead and RareScan). Returns where
// the windows end. With `asRead`, the output so far is bytes[0, next), not yet copied, and stays
// so while the matcher takes no occurrence; it is cleared once it is copied. Each segment goes
// the way way_choice.h gives, refined once its possible starts are known, and reports what it
// showed there.
std::size_t MatchWindows(Substitution& state, const char* bytes, std::size_t size, std::size_t next,
                         bool& asRead) {
  OutputPlace place = PlaceOf(state, next);
  SegmentScan scan;
  StartMasks masks{};
  // WindowsInBlock, as SegmentWindowsAt gives it, spelt out with `length` taken once: the form
  // this path was measured fastest in (bench/README.md).
  const std::size_t length = state.ToFind.length;
  for (std::size_t segment = next; segment < size && size - segment >= WindowSize + length;
       segment += SegmentBytes) {
    const std::size_t windows = std::min(SegmentWindows, (size - segment - length) / WindowSize);
    const SegmentWay chosen = ChooseWay(state.ways);
    const bool none = ScanSegment(state, scan, bytes, segment, windows, chosen, masks);
    SegmentWay way = RefineCopyWay(state.ways, chosen, none, asRead, [&] {
      return LeavesUnchanged(state, bytes, segment, windows, masks, place.next);
    });
    const std::size_t end = segment + windows * WindowSize;
    switch (way) {
      case SegmentWay::Taken:
        CopyAsRead(state, bytes, place, asRead);
        NoteSegmentStarts(state.ways, way, MatchTakenSegment(state, bytes, segment, windows, place),
                          windows);
        break;
      case SegmentWay::AsRead:
        // The segment goes out as it came, and is not copied yet; `next` is past it.
        place.next = std::max(place.next, end);
        NoteCopySegment(state.ways, way, masks[0], masks[windows - 1]);
        break;
      case SegmentWay::Copied:
        CopySegment(state, bytes, end, place);
        NoteCopySegment(state.ways, way, 0, 0);  // no possible start
        break;
      case SegmentWay::OneCharacter:
      case SegmentWay::CopyWindows:
      // The in-place ways are never given on this path (HasWay); window by window serves.
      case SegmentWay::DenseWholeOnly:
      case SegmentWay::ListedStarts:
      case SegmentWay::FewStarts:
      case SegmentWay::Apart: {
        const bool one = way == SegmentWay::OneCharacter;
        way = one ? SegmentWay::OneCharacter : SegmentWay::CopyWindows;
        CopyAsRead(state, bytes, place, asRead);
        for (std::size_t k = 0; k < windows; ++k) {
          MakeRoomAt(state, place);
          if (one) {
            MatchOneCharacterWindow(state, bytes, segment + k * WindowSize, masks[k], place);
          } else {
            MatchWindow(state, bytes, segment + k * WindowSize, masks[k], place);
          }
        }
        NoteCopySegment(state.ways, way, masks[0], masks[windows - 1]);
        break;
      }
    }
  }
  state.pendingSize = OutputSize(place);
  return place.next;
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

}  // namespace

void SubstituteBlock(Substitution& state, const char* bytes, std::size_t size) {
  const std::string_view text(bytes, size);
  std::size_t next = state.MatchLength > 0 ? TakeMatch(state, text, 0) : 0;
  // AsRead: a whole block that goes out as it came is written from where it was read.
  bool asRead = Uses(Trick::AsRead) && state.pendingSize == 0 && next == 0;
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
