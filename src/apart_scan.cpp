// The apart scan (taken_scan.h, worked example there) for AVX2, which the AVX-512 levels take
// too (taken_scan.cpp), and (at the end) the write of the taken places by the same blends. Per
// window:
//  1. The start rule's compares for 32 places at once; as bits, they give the window's
//     possible starts and its whole occurrences (t, h, e in turn).
//  2. The mask steps of the worked example, on those bits (TakeApart): which possible starts
//     the matcher reaches from the entry, whether one that counts (a whole occurrence, or a
//     start of the window's last places) stands close after another, and so the taken places.
//  3. Each vector goes back with ToReplace blended in under three byte masks: the taken places'
//     own, for ToReplace's first character, and the same moved on by one and by two places, for
//     its second and third; moved across vectors by a byte shift with the vector before, so
//     that an occurrence at a window's end reaches into the next.
//
// Trick 1: where the window is not close and the entry does not cut it, its taken places are
// exactly its whole occurrences, so the compares' own vectors are the byte masks. Only the other
// windows turn their bits back into bytes (Avx2ByteMaskOf), and an apart segment has few of them.
//
// Trick 2 (a 32-bit build): where neither the entry nor the window before cuts the window, step
// 2 comes down to whether any whole occurrence (or possible start of the window's last places)
// stands within the word's length after a possible start, and the compares' vectors tell that
// with no mask step on 64-bit words, which such a build does in two registers each: the start
// vector moved on by one to three places (as in step 3) and met with the whole one (ORed, in
// the window's second vector, with the starts of its last places). Example, "the" (ff where a
// possible start stands):
//   bytes      . . . . t t h e
//   starts     0 0 0 0 ff ff 0 0    byte 4 breaks off at byte 5, where the next start stands
//   moved on   0 0 0 0 0 ff ff ff   by 1, 2 and 3, ORed
//   whole      0 0 0 0 0 ff 0 0
//   and        0 0 0 0 0 ff 0 0     not 0: the window is close
// With "ttt." in place of "tthe", byte 5 is still passed by, but is not whole: not close.
//
// Trick 3 (a 32-bit build, with trick 2): such windows go a vector at a time, its compares, its
// close test and its write before the next vector's, so that few vectors are live in eight
// registers (Avx2ApartByVector). A window's first vector is written before its second shows
// whether the window is close; if it is (seldom, in an apart segment), the write is undone: the
// bytes under the first vector's whole occurrences were ToFind's own, so ToFind blended in under
// the same masks puts them back, and leaves those of the window before's occurrences that reach
// in, which a close window keeps. Example, "the" as "THE", the window before ending in "th", a
// close second vector:
//   bytes      e . t h e        the first vector's first bytes
//   written    E . T H E        the one before's last character, and the vector's occurrence
//   undone     E . t h e        ToFind under the occurrence's masks
//
// Not for SSE2: there the same steps, four vectors a window and a blend of three instructions,
// cost more than the start scan's way (bench/matrix.py: the 1.23, he 1.19, to 1.10 times its CPU
// time), and with a copy at each taken place in place of the blends still more (and 1.15, the
// 1.12), so that level goes start by start.
//
// Worked example, ToFind "the", ToReplace "THE", a vector's last and the next vector's first
// bytes, with the taken places' byte masks (ff where taken):
//   bytes      . t h | e . t h e
//   own        0 ff 0| 0 0 ff 0 0       't' 'h' 'e' from here on
//   moved by 1 0 0 ff| 0 0 0 ff 0       the own mask, one byte later: the shift takes the
//   moved by 2 0 0 0 |ff 0 0 0 ff       vector before's last bytes in front
//   written    . T H | E . T H E
#include <bit>
#include <cstdint>

#include "level_kernels.h"
#include "taken_scan.h"

#if SWAPTEXT_X86
#include <immintrin.h>

namespace {

// The mask steps look at most three places back.
static_assert(ApartScanMaxLength == 3);

// What step 2 carries from one window to the next.
struct ApartCarry {
  std::size_t beforeEntry;  // how many places from this window on come before the entry
  StartMask reachedBefore;  // the possible starts of the window before, from the entry on
};

// The window's last places (taken_scan.h), as bits (Avx2ApartByVector has them as bytes).
constexpr StartMask LeavingBits = ~StartMask{0} << (WindowSize - ApartLeavingPlaces);

// Step 2 for one window: returns its taken places, and sets `close` where a whole occurrence or
// a possible start of the window's last places, from the entry on, stands within ToFind's length
// after another possible start (then none are taken).
inline StartMask TakeApart(StartMask starts, StartMask whole, bool three, ApartCarry& carry,
                           bool& close) {
  const StartMask fromEntry =
      carry.beforeEntry < WindowSize ? ~StartMask{0} << carry.beforeEntry : 0;
  carry.beforeEntry = carry.beforeEntry > WindowSize ? carry.beforeEntry - WindowSize : 0;
  const StartMask reached = starts & fromEntry;
  const StartMask before = carry.reachedBefore;
  const StartMask near = (reached << 1) | (before >> (WindowSize - 1)) | (reached << 2) |
                         (before >> (WindowSize - 2)) |
                         (three ? (reached << 3) | (before >> (WindowSize - 3)) : 0);
  close = (reached & near & (whole | LeavingBits)) != 0;
  carry.reachedBefore = reached;
  return whole & reached & (StartMask{close} - 1);  // no branch
}

// 32 bits as 32 bytes, ff where the bit is set: each byte takes the byte of the mask that holds
// its bit (a byte shuffle of the mask in every lane), then keeps only its own bit.
// Example, bits 0x00000105: bytes 0 and 2 (of mask byte 0x05) and 8 (of 0x01) are ff.
__attribute__((target("avx2"))) __m256i Avx2ByteMaskOf(std::uint32_t bits) {
  const __m256i whichByte = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                                             2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(0x8040201008040201);
  const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), whichByte);
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// `here` moved on by `by` places, with the last bytes of `before` in front.
template <int by>
__attribute__((target("avx2"))) __m256i Avx2MovedOn(__m256i before, __m256i here) {
  // Lanes: before's high one, then here's low one, for alignr's lane-by-lane shift.
  return _mm256_alignr_epi8(here, _mm256_permute2x128_si256(before, here, 0x21), 16 - by);
}

// A 32-bit build: a mask step's word takes two registers, and there are eight vector registers.
// There trick 2 pays (the kernel 1.6 times faster; in a 64-bit build 1.02-1.03 times slower with
// words of three characters, 0.95-0.98 with two), trick 3 with it (0.76-0.82 of the kernel's
// time on English text with "the", "he" and "of"), and step 3 loads a window's bytes again
// rather than hold them from step 1 (0.95 of the kernel's time with three-character words, 0.99
// with two; about 1.04 in a 64-bit build).
constexpr bool NarrowBuild = sizeof(StartMask) > sizeof(std::uintptr_t);

// Trick 2: `here`'s possible starts moved on by one to three places (the word's length), with
// the last ones of `before` in front: the places within reach of a start before them.
template <bool three>
__attribute__((target("avx2"))) __m256i Avx2NearStarts(__m256i before, __m256i here) {
  const __m256i two = _mm256_or_si256(Avx2MovedOn<1>(before, here), Avx2MovedOn<2>(before, here));
  return three ? _mm256_or_si256(two, Avx2MovedOn<3>(before, here)) : two;
}

// ToFind's characters and ToReplace's, each in every byte of a vector (the third 0 for words of
// two).
struct Avx2WordVectors {
  __m256i first, second, third, replace0, replace1, replace2;
};

template <bool three>
__attribute__((target("avx2"), always_inline)) inline Avx2WordVectors Avx2WordVectorsOf(
    std::string_view ToFind, std::string_view ToReplace) {
  return {_mm256_set1_epi8(ToFind[0]),
          _mm256_set1_epi8(ToFind[1]),
          _mm256_set1_epi8(three ? ToFind[2] : '\0'),
          _mm256_set1_epi8(ToReplace[0]),
          _mm256_set1_epi8(ToReplace[1]),
          _mm256_set1_epi8(three ? ToReplace[2] : '\0')};
}

// Step 1 for one vector of a window: its possible starts, and in `own` its whole occurrences.
template <bool three>
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2StartsAt(
    const char* h, __m256i c0, __m256i first, __m256i second, __m256i third, __m256i& own) {
  const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 1));
  const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 2));
  const __m256i first0 = _mm256_cmpeq_epi8(c0, first);
  const __m256i second1 = _mm256_cmpeq_epi8(c1, second);
  // A word of two goes on past its second character whatever the third is.
  const __m256i goesOn = _mm256_and_si256(first0, second1);
  own = three ? _mm256_and_si256(goesOn, _mm256_cmpeq_epi8(c2, third)) : goesOn;
  return three ? _mm256_and_si256(
                     first0,
                     _mm256_or_si256(
                         _mm256_cmpeq_epi8(c1, first),
                         _mm256_and_si256(second1, _mm256_or_si256(_mm256_cmpeq_epi8(c2, first),
                                                                   _mm256_cmpeq_epi8(c2, third)))))
               : _mm256_or_si256(_mm256_and_si256(first0, _mm256_cmpeq_epi8(c1, first)), goesOn);
}

// Step 3 for one vector: `bytes` with the characters of `by` (ToReplace's or ToFind's) blended
// in under the occurrences of `here`, with those of `before` reaching in.
template <bool three>
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2Blend(__m256i bytes,
                                                                        __m256i before,
                                                                        __m256i here, __m256i by0,
                                                                        __m256i by1, __m256i by2) {
  __m256i merged = _mm256_blendv_epi8(bytes, by0, here);
  merged = _mm256_blendv_epi8(merged, by1, Avx2MovedOn<1>(before, here));
  return three ? _mm256_blendv_epi8(merged, by2, Avx2MovedOn<2>(before, here)) : merged;
}

// Trick 3 for a close window at `c`: its first vector keeps only the window before's occurrences
// that reach in (`reachIn`). Where it was written (`closeHere` false: the first vector was not
// close itself), ToFind under its own occurrences puts them back (none of them is within reach
// of the window before's, or the vector would have been close itself).
template <bool three>
__attribute__((target("avx2"), always_inline)) inline void Avx2UndoClose(
    char* c, bool closeHere, __m256i reachIn, __m256i own0, const Avx2WordVectors& words) {
  const __m256i none = _mm256_setzero_si256();
  const __m256i written = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(c),
      closeHere
          ? Avx2Blend<three>(written, reachIn, none, words.replace0, words.replace1, words.replace2)
          : Avx2Blend<three>(written, none, own0, words.first, words.second, words.third));
}

// Tricks 2 and 3: the windows from k on, where neither the entry nor the window before cuts
// them, a vector at a time (worked example at the top). Returns the count of windows.
template <bool three>
__attribute__((target("avx2,popcnt"))) std::size_t Avx2ApartByVector(
    char* bytes, std::size_t k, std::size_t windows, std::string_view ToFind,
    std::string_view ToReplace, __m256i& ownBefore, __m256i& startBefore, StartMasks& starts,
    StartMasks& taken, std::uint64_t& close, std::size_t& possible) {
  const Avx2WordVectors words = Avx2WordVectorsOf<three>(ToFind, ToReplace);
  const auto [first, second, third, replace0, replace1, replace2] = words;
  const __m256i none = _mm256_setzero_si256();
  // LeavingBits' bytes in the window's second vector.
  static_assert(ApartLeavingPlaces == 3 && WindowSize == 64);
  const __m256i leaving = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1);
  __m256i own = ownBefore;
  __m256i start = startBefore;
  for (; k < windows; ++k) {
    char* const c = bytes + k * WindowSize;
    const __m256i reachIn = own;  // the window before's occurrences
    // The first vector.
    __m256i own0;
    const __m256i start0 = Avx2StartsAt<three>(
        c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), first, second, third, own0);
    const __m256i close0 = _mm256_and_si256(own0, Avx2NearStarts<three>(start, start0));
    const auto starts0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(start0));
    bool closeHere = _mm256_testz_si256(close0, close0) == 0;
    if (!closeHere) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c),
                          Avx2Blend<three>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)),
                                           reachIn, own0, replace0, replace1, replace2));
    }
    // The second.
    __m256i own1;
    const __m256i start1 =
        Avx2StartsAt<three>(c + 32, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32)),
                            first, second, third, own1);
    const __m256i close1 =
        _mm256_and_si256(_mm256_or_si256(own1, _mm256_and_si256(start1, leaving)),
                         Avx2NearStarts<three>(start0, start1));
    const auto starts1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(start1));
    starts[k] = StartMask{starts0} | StartMask{starts1} << 32;
    possible += static_cast<std::size_t>(std::popcount(starts0) + std::popcount(starts1));
    start = start1;
    if (!closeHere && _mm256_testz_si256(close1, close1) != 0) {
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(c + 32),
          Avx2Blend<three>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32)), own0, own1,
                           replace0, replace1, replace2));
      taken[k] = StartMask{static_cast<std::uint32_t>(_mm256_movemask_epi8(own0))} |
                 StartMask{static_cast<std::uint32_t>(_mm256_movemask_epi8(own1))} << 32;
      own = own1;
      continue;
    }
    Avx2UndoClose<three>(c, closeHere, reachIn, own0, words);
    close |= std::uint64_t{1} << k;
    taken[k] = 0;
    own = none;
  }
  ownBefore = own;
  startBefore = start;
  return k;
}

// Step 3 for the window at `c`, whose bytes were read as c0: ToReplace blended in under the byte
// masks of its taken places (`own`), those of the vector before (`ownBefore`) reaching in.
template <bool three>
__attribute__((target("avx2"), always_inline)) inline void Avx2WriteWindow(
    char* c, const __m256i (&c0)[2], const __m256i (&own)[2], __m256i replace0, __m256i replace1,
    __m256i replace2, __m256i& ownBefore) {
  for (int half = 0; half < 2; ++half) {
    // In a 32-bit build, the bytes loaded again (NarrowBuild).
    const __m256i read = NarrowBuild
                             ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * half))
                             : c0[half];
    __m256i merged = _mm256_blendv_epi8(read, replace0, own[half]);
    merged = _mm256_blendv_epi8(merged, replace1, Avx2MovedOn<1>(ownBefore, own[half]));
    if (three) {
      merged = _mm256_blendv_epi8(merged, replace2, Avx2MovedOn<2>(ownBefore, own[half]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + 32 * half), merged);
    ownBefore = own[half];
  }
}

// One form for words of two characters and one for three, so that neither holds a register for
// the other's third (a 32-bit build has only eight).
template <bool three>
__attribute__((target("avx2,popcnt"))) std::uint64_t Avx2ApartScan(
    char* bytes, std::size_t windows, std::string_view ToFind, std::string_view ToReplace,
    std::size_t entry, StartMasks& starts, StartMasks& taken, std::size_t& count) {
  const auto [first, second, third, replace0, replace1, replace2] =
      Avx2WordVectorsOf<three>(ToFind, ToReplace);
  ApartCarry carry{entry, 0};
  std::uint64_t close = 0;
  std::size_t possible = 0;  // counted here, not through `count`, which a store could alias
  StartMask takenBefore = 0;
  __m256i ownBefore = _mm256_setzero_si256();    // the vector before's own byte mask
  __m256i startBefore = _mm256_setzero_si256();  // and its possible starts'
  bool wholeBefore = true;                       // whether the window before lies from the entry on
  for (std::size_t k = 0; k <= windows; ++k) {
    if (NarrowBuild && k < windows && carry.beforeEntry == 0 && wholeBefore) {  // trick 3
      k = Avx2ApartByVector<three>(bytes, k, windows, ToFind, ToReplace, ownBefore, startBefore,
                                   starts, taken, close, possible);
      takenBefore = taken[windows - 1];
    }
    char* const c = bytes + k * WindowSize;
    __m256i c0[2];
    __m256i own[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    __m256i start[2];
    for (int half = 0; half < 2; ++half) {
      c0[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * half));
    }
    if (k < windows) {
      // Step 1.
      StartMask startBits = 0;
      StartMask wholeBits = 0;
      for (int half = 0; half < 2; ++half) {
        start[half] = Avx2StartsAt<three>(c + 32 * half, c0[half], first, second, third, own[half]);
        const int shift = 32 * half;
        startBits |= StartMask{static_cast<std::uint32_t>(_mm256_movemask_epi8(start[half]))}
                     << shift;
        wholeBits |= StartMask{static_cast<std::uint32_t>(_mm256_movemask_epi8(own[half]))}
                     << shift;
      }
      starts[k] = startBits;
      possible += static_cast<std::size_t>(std::popcount(startBits));
      // Step 2.
      bool closeHere = false;
      wholeBefore = carry.beforeEntry == 0;
      const StartMask here = TakeApart(startBits, wholeBits, three, carry, closeHere);
      startBefore = start[1];
      close |= std::uint64_t{closeHere} << k;
      taken[k] = here;
      takenBefore = here;
      if (here != wholeBits) {  // trick 1: else the compares' vectors serve
        own[0] = Avx2ByteMaskOf(static_cast<std::uint32_t>(here));
        own[1] = Avx2ByteMaskOf(static_cast<std::uint32_t>(here >> 32));
      }
    } else if ((takenBefore >> (WindowSize - 2)) == 0) {
      break;  // nothing reaches past the last window
    }
    Avx2WriteWindow<three>(c, c0, own, replace0, replace1, replace2, ownBefore);
  }
  count = possible;
  return close;
}

}  // namespace

__attribute__((target("avx2,popcnt"))) std::uint64_t avx2::ApartScan(
    char* bytes, std::size_t windows, std::string_view ToFind, std::string_view ToReplace,
    std::size_t entry, StartMasks& starts, StartMasks& taken, std::size_t& count) {
  return ToFind.size() > 2
             ? Avx2ApartScan<true>(bytes, windows, ToFind, ToReplace, entry, starts, taken, count)
             : Avx2ApartScan<false>(bytes, windows, ToFind, ToReplace, entry, starts, taken, count);
}

// The taken places' write (taken_scan.h's WriteTakenFunction) for AVX2, for words of up to
// BlendWriteMaxLength characters: as step 3 above, each of ToReplace's characters blended in
// under the taken places' mask moved on by its place in the word, as bits (a window's, with the
// last bits of the window before in front) made bytes. On a 64-byte line: else, as code moved
// about it, "e" took 1.03 times the time.
__attribute__((target("avx2"), aligned(64))) void avx2::WriteTaken(char* bytes, std::size_t windows,
                                                                   const StartMasks& taken,
                                                                   std::string_view ToReplace) {
  StartMask before = 0;  // the window before's occurrences, which may reach into this one
  const std::size_t length = ToReplace.size();
  for (std::size_t k = 0, end = WindowsWritten(taken, windows, length); k < end; ++k) {
    char* const window = bytes + k * WindowSize;
    const StartMask here = k < windows ? taken[k] : 0;
    __m256i merged[2];
    for (int half = 0; half < 2; ++half) {
      merged[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32 * half));
    }
    for (std::size_t j = 0; j < length; ++j) {
      const StartMask at = j == 0 ? here : (here << j) | (before >> (WindowSize - j));
      const __m256i replacement = _mm256_set1_epi8(ToReplace[j]);
      for (int half = 0; half < 2; ++half) {
        const auto bits = static_cast<std::uint32_t>(at >> (32 * half));
        merged[half] = _mm256_blendv_epi8(merged[half], replacement, Avx2ByteMaskOf(bits));
      }
    }
    for (int half = 0; half < 2; ++half) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(window + 32 * half), merged[half]);
    }
    before = here;
  }
}

// The kernel covers a window in whole vectors.
static_assert(WindowSize % 32 == 0);
#endif
