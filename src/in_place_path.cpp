// The in-place path: where ToReplace keeps the length, the occurrences are written over the
// input block itself (Trick::InPlace, ListedStarts, MarkedWrite, OneCharacter, TakenScan and
// ApartScan; substitute_core.h says what each holds). It runs the way through each segment that
// way_choice.h gives, and reports each segment's count of possible starts there.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "substitute_core.h"

namespace {

// InPlace: writes ToReplace over bytes[0, length) where `whole` is all ones, and leaves them as
// they are where it is zero, a piece of 8 bytes at a time and with no branch.
void ReplaceInPlace(const Substitution& state, char* bytes, std::uint64_t whole) {
  for (std::size_t piece = 0; piece * sizeof(std::uint64_t) < state.ToFind.length; ++piece) {
    char* const at = bytes + piece * sizeof(std::uint64_t);
    const std::uint64_t mask = state.replaceMasks[piece] & whole;
    const std::uint64_t merged = (Load64(at) & ~mask) | (state.replaceWords[piece] & mask);
    std::memcpy(at, &merged, sizeof merged);
  }
}

// MarkedWrite: each byte of eight bits as a byte of a word, all ones where its bit is set, in the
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

// MarkedWrite: writes `replacement` (a word of one byte value) over the window's bytes whose bits
// are set in `marked`, a word at a time, with no branch on the bits.
void ReplaceMarked(char* window, StartMask marked, std::uint64_t replacement) {
  for (std::size_t piece = 0; piece < WindowSize / sizeof(std::uint64_t); ++piece) {
    char* const at = window + piece * sizeof(std::uint64_t);
    const std::uint64_t mask = ByteMasks[(marked >> (piece * CHAR_BIT)) & 0xFF];
    const std::uint64_t merged = (Load64(at) & ~mask) | (replacement & mask);
    std::memcpy(at, &merged, sizeof merged);
  }
}

// ListedStarts: the places of a segment's possible starts, in order, from the segment's first byte.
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

// InPlace at one possible start: returns the next byte the matcher reads, having written a whole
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

// A segment with some possible starts but not dense: every start stores, as whether it is whole
// is hard to guess, and one loop runs over the segment's list of starts (ListedStarts).
std::size_t MatchListedStartsInPlace(const Substitution& state, char* bytes, std::size_t segment,
                                     const StartPlaces& places, std::size_t count,
                                     std::size_t next) {
  for (std::size_t i = 0; i < count; ++i) {
    next = TakeStartInPlace(state, bytes, segment + places[i], false, next);
  }
  return next;
}

// A segment with few possible starts, or any without ListedStarts: every start stores, window by
// window; a window's loop ends at a count easy to guess where most windows hold none. Counts the
// starts as it goes, which costs less than a count of the masks where they are few.
std::size_t MatchFewStartsInPlace(const Substitution& state, char* bytes, std::size_t segment,
                                  std::size_t windows, const StartMasks& masks, std::size_t next,
                                  std::size_t& count) {
  count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    for (StartMask starts = masks[k]; starts != 0; starts &= starts - 1) {
      next = TakeStartInPlace(state, bytes, segment + k * WindowSize + Lowest(starts), false, next);
      ++count;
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

// A dense segment with a taken scan (TakenScan): the occurrences the matcher takes are found for
// whole windows at once, and written over the input under masks. `firsts` becomes the count of
// ToFind's first character, which stands for the possible starts.
std::size_t MatchTakenInPlace(const Substitution& state, char* bytes, std::size_t segment,
                              std::size_t windows, std::size_t next, std::size_t& firsts) {
  StartMasks taken;
  next = FindTaken(state, bytes, segment, windows, next, taken, firsts);
  if (state.kernels.taken.write != nullptr) {
    state.kernels.taken.write(bytes + segment, windows, taken, TextOf(state.ToReplace));
    return next;
  }
  // Without a masked write: ToReplace over each taken place, which stand a word apart at least,
  // merged in 8 bytes at a time (a copy of the word's own length would be a call).
  for (std::size_t k = 0; k < windows; ++k) {
    for (StartMask left = taken[k]; left != 0; left &= left - 1) {
      ReplaceInPlace(state, bytes + segment + k * WindowSize + Lowest(left), ~std::uint64_t{0});
    }
  }
  return next;
}

// Where the matcher leaves a window, given that it reaches the window's last possible start
// from `next` on where that start's match can reach past the window (as in every window the
// apart scan does not find close, ApartScan): after that match, or at the window's end. The taken
// ones have been written over already, so their length is not looked up again.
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

// ApartScan: a segment through the apart scan, which writes the occurrences of all windows but
// the close ones. Those go start by start, in order, from where the matcher leaves the window
// before. `count` becomes the segment's count of possible starts.
std::size_t MatchApartInPlace(const Substitution& state, char* bytes, std::size_t segment,
                              std::size_t windows, StartMasks& masks, std::size_t next,
                              std::size_t& count) {
  StartMasks taken;
  count = 0;
  std::uint64_t close =
      state.kernels.taken.findApart(bytes + segment, windows, TextOf(state.ToFind),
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
  return LeaveAfter(state, bytes, segment + last * WindowSize, masks[last], taken[last], next);
}

// The fast path over the windows from `next` for a one-character word (OneCharacter and
// MarkedWrite): which places are taken follows from the masks alone, and they are written a
// window at a time.
std::size_t MatchOneCharacterInPlace(Substitution& state, char* bytes, std::size_t size,
                                     std::size_t next) {
  const std::uint64_t replacement = Ones * static_cast<unsigned char>(state.ToReplace.buffer[0]);
  SegmentScan scan;
  StartMasks masks{};
  for (std::size_t segment = next, windows; (windows = SegmentWindowsAt(state, size, segment)) != 0;
       segment += SegmentBytes) {
    const SegmentWay way = ChooseWay(state.ways);  // OneCharacter
    ScanSegment(state, scan, bytes, segment, windows, way, masks);
    CountWay(state.ways, way);
    StartMasks taken;
    for (std::size_t k = 0; k < windows; ++k) {
      const std::size_t window = segment + k * WindowSize;
      // The first byte, right after an occurrence, is only copied.
      const StartMask starts = next > window ? masks[k] & ~StartMask{1} : masks[k];
      taken[k] = TakenInRuns(starts);
      next = window + WindowSize + static_cast<std::size_t>(taken[k] >> (WindowSize - 1));
    }
    if (state.kernels.taken.write != nullptr) {
      state.kernels.taken.write(bytes + segment, windows, taken, TextOf(state.ToReplace));
      continue;
    }
    for (std::size_t k = 0; k < windows; ++k) {
      if (taken[k] != 0) {
        ReplaceMarked(bytes + segment + k * WindowSize, taken[k], replacement);
      }
    }
  }
  return next;
}

// The fast path over the windows from `next`, writing the occurrences over the input itself
// (Windows, WindowsInBlock, InPlace, ListedStarts, TakenScan, ApartScan and RareScan). Returns
// where the windows end. Each segment goes the way way_choice.h gives, and reports its count of
// possible starts there: the listed starts as it lists them, the few as it goes over them, the
// taken and apart scans as they look, and only the dense way pays for a count. The copy path's
// ways and the one-character way are never given here (HasWay, MatchOneCharacterInPlace): start
// by start serves, as FewStarts.
std::size_t MatchWindowsInPlace(Substitution& state, char* bytes, std::size_t size,
                                std::size_t next) {
  if (state.ToFind.length == 1) {
    return MatchOneCharacterInPlace(state, bytes, size, next);
  }
  SegmentScan scan;
  StartMasks masks{};
  StartPlaces places;
  for (std::size_t segment = next, windows; (windows = SegmentWindowsAt(state, size, segment)) != 0;
       segment += SegmentBytes) {
    SegmentWay way = ChooseWay(state.ways);
    const bool none = ScanSegment(state, scan, bytes, segment, windows, way, masks);
    std::size_t starts = 0;
    switch (way) {
      case SegmentWay::Apart:
        next = MatchApartInPlace(state, bytes, segment, windows, masks, next, starts);
        break;
      case SegmentWay::Taken:
        next = MatchTakenInPlace(state, bytes, segment, windows, next, starts);
        break;
      case SegmentWay::DenseWholeOnly:
        starts = CountSegmentStarts(masks, windows);
        next = MatchDenseSegmentInPlace(state, bytes, segment, windows, masks, next);
        break;
      case SegmentWay::ListedStarts:
        starts = ListStarts(masks, windows, places);
        next = MatchListedStartsInPlace(state, bytes, segment, places, starts, next);
        break;
      case SegmentWay::FewStarts:
      case SegmentWay::CopyWindows:
      case SegmentWay::OneCharacter:
      case SegmentWay::AsRead:
      case SegmentWay::Copied:
        way = SegmentWay::FewStarts;
        if (!none) {  // else the segment passes at once
          next = MatchFewStartsInPlace(state, bytes, segment, windows, masks, next, starts);
        }
        break;
    }
    NoteSegmentStarts(state.ways, way, starts, windows);
    next = std::max(next, segment + windows * WindowSize);
  }
  return next;
}

// TakeMatch for InPlace: writes ToReplace over a whole match, which may begin in the characters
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

// MatchTail for InPlace.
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

}  // namespace

// InPlace: the block in place. The characters held from the last block go back in the room in
// front of it, and those of a match open at its end stay out until the next one.
void SubstituteBlockInPlace(Substitution& state, char* bytes, std::size_t size) {
  const std::size_t held = state.MatchLength;
  std::memcpy(bytes - held, state.ToFind.buffer.data(), held);
  std::size_t next = held > 0 ? TakeMatchInPlace(state, bytes, size, 0) : 0;
  next = MatchWindowsInPlace(state, bytes, size, next);
  MatchTailInPlace(state, bytes, size, next);
  Write(state, bytes - held, size + held - state.MatchLength);
}
