// The copy path: where ToReplace changes the length, output gathers in a block of its own
// (tricks 5 to 8, 12 and 13; substitute_core.h says what each holds).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "substitute_core.h"

namespace {

// Trick 5: where the fast path stands. `next` is the next byte of the input block the matcher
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

// Trick 6: a window's worth of input from block[at] goes out as it came.
void PutUnchanged(char* out, const char* block, std::size_t at, const OutputPlace& place) {
  std::memcpy(out + (at + place.shift), block + at, WindowSize);
}

// Trick 6: ToReplace, its whole WordBuffer, goes out at the place of block[at]; what follows the
// occurrence is put over the rest.
void PutReplacement(char* out, const char* ToReplace, std::size_t at, const OutputPlace& place) {
  std::memcpy(out + (at + place.shift), ToReplace, WordCapacity);
}

// One window of the fast path (tricks 5 and 6), from place.next, with the window's possible
// starts.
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

// One window of the fast path for a one-character word (tricks 5, 6 and 8).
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

// One window of the fast path with the occurrences the matcher takes in it known (tricks 5, 6
// and 12): each goes out as ToReplace, every other byte as it came.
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

// Whether a segment of the copy path counts as dense: counted on its first and last windows
// alone, as this path has to choose cheaply (only a taken scan looks at it).
bool DenseAtEnds(const StartMasks& masks, std::size_t windows) {
  return CountStarts(masks[0]) + CountStarts(masks[windows - 1]) > 2 * DenseStartsPerWindow;
}

// Trick 13: whether the matcher takes no occurrence in a segment that has possible starts; if so,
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

// The copy path's way through a segment, where the segment allows a cheaper one than that chosen:
// one with no possible start goes out in one copy, or, with the output so far not copied yet
// (`asRead`), stays so, as does one it takes nothing from (trick 13). Not where a way is forced.
SegmentWay RefineCopyWay(const Substitution& state, SegmentWay way, bool asRead, const char* bytes,
                         std::size_t segment, std::size_t windows, const StartMasks& masks,
                         bool none, std::size_t& next) {
  if (way == SegmentWay::Taken || state.forcedWay != nullptr) {
    return way;
  }
  if (none) {
    if (!asRead) {
      return SegmentWay::Copied;
    }
    next = std::max(next, segment + windows * WindowSize);
    return SegmentWay::AsRead;
  }
  if (asRead && LeavesUnchanged(state, bytes, segment, windows, masks, next)) {
    return SegmentWay::AsRead;
  }
  return way;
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
  OutputPlace place = PlaceOf(state, next);
  const auto copyAsRead = [&] {
    if (asRead) {
      std::memcpy(state.pending.data(), bytes, place.next);
      asRead = false;
    }
  };
  const auto makeRoom = [&] {
    if (OutputSize(place) >= StreamBlockSize) {
      state.pendingSize = OutputSize(place);
      MakeRoom(state);
      place = PlaceOf(state, place.next);
    }
  };
  ForEachSegment(
      state, bytes, size, next,
      [&](std::size_t segment, std::size_t windows, const StartMasks& masks, SegmentWay way,
          bool none) {
        way = RefineCopyWay(state, way, asRead, bytes, segment, windows, masks, none, place.next);
        switch (way) {
          case SegmentWay::Taken: {
            // Trick 12: the matcher goes on from where the scan says it leaves.
            CountWay(state, way);
            copyAsRead();
            StartMasks taken;
            const std::size_t leaves = FindTaken(state, bytes, segment, windows, place.next, taken);
            for (std::size_t k = 0; k < windows; ++k) {
              makeRoom();
              MatchTakenWindow(state, bytes, segment + k * WindowSize, taken[k], place);
            }
            // The bytes up to there go out as they came.
            PutUnchanged(state.pending.data(), bytes, place.next, place);
            place.next = std::max(place.next, leaves);
            break;
          }
          case SegmentWay::AsRead:
            // Trick 13: the segment goes out as it came, and is not copied yet; `next` is past it.
            CountWay(state, way);
            state.denseSegment = !none && DenseAtEnds(masks, windows);
            break;
          case SegmentWay::Copied: {
            // A segment with no possible start goes out as it came, in one copy.
            CountWay(state, way);
            makeRoom();
            const std::size_t end = segment + windows * WindowSize;
            if (place.next < end) {
              std::memcpy(state.pending.data() + OutputSize(place), bytes + place.next,
                          end - place.next);
              place.next = end;
            }
            state.denseSegment = false;
            break;
          }
          case SegmentWay::OneCharacter:
          case SegmentWay::CopyWindows:
          // The in-place ways are never chosen on this path (HasWay); window by window serves.
          case SegmentWay::DenseWholeOnly:
          case SegmentWay::ListedStarts:
          case SegmentWay::FewStarts:
          case SegmentWay::Apart: {
            const bool one = way == SegmentWay::OneCharacter;
            CountWay(state, one ? SegmentWay::OneCharacter : SegmentWay::CopyWindows);
            copyAsRead();
            for (std::size_t k = 0; k < windows; ++k) {
              makeRoom();
              if (one) {
                MatchOneCharacterWindow(state, bytes, segment + k * WindowSize, masks[k], place);
              } else {
                MatchWindow(state, bytes, segment + k * WindowSize, masks[k], place);
              }
            }
            state.denseSegment = DenseAtEnds(masks, windows);
            break;
          }
        }
      });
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
