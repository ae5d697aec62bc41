// Taken scans: which places of a run of 64-byte windows the one-pass matcher takes as whole
// occurrences, found for all the places of a window at once.
//
// The plain rule: the matcher goes from a place p to the place p + same(p) + 1, where same(p)
// is how many characters of ToFind stand from p on (at most its length; 0 where its first
// character does not stand there), and takes p where same(p) is ToFind's whole length. So the
// places it reaches are those that `jump(p) = p + same(p) + 1` reaches from the place it enters
// a window at, and the window's whole occurrences that are among them are the ones taken.
//
// The vector form, per window (AVX-512 with its byte permutation, VBMI):
//  1. same(p) for all 64 places at once: one compare per character of ToFind.
//  2. jump and its powers jump^2, jump^4, ... jump^64, one byte permutation each; a place past
//     the window stays where it is.
//  3. Where the matcher leaves the window is jump^64 of where it entered, one byte read: the
//     windows wait on each other for that alone.
//  4. Which places it reaches: for every place p at once, the last place reached at or before p,
//     by binary lifting over the powers from the entry; p is reached where that is p itself.
// Its cost does not grow with how dense the possible starts are, but it is more work than the
// start scan's path where they are few, so the matcher takes it only for dense segments.
//
// Worked example: ToFind "aab", a window's first eight bytes, entered at byte 0:
//   bytes      a a a b . a a b
//   same       2 3 1 0 0 3 1 0
//   jump       3 5 4 4 5 9 8 8    p + same(p) + 1
//   jump^2     4 9 5 5 9 9 8 8    jump of jump (a place past the window stays where it is)
//   reached    1 0 0 1 1 1 0 0    0, 3, 4, 5, and then 9, past these eight
//   whole      0 1 0 0 0 1 0 0    same(p) = 3
//   taken      0 0 0 0 0 1 0 0    reached and whole
// The occurrence at byte 1 begins inside the match that breaks off at byte 2, and is not taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "start_scan.h"

// The ToFind lengths a taken scan handles: a jump from a window's last place stays within the
// window after it.
constexpr std::size_t TakenScanMaxLength = WindowSize - 1;

// Fills taken[0, windows) for the windows that follow each other from `bytes`, which the matcher
// enters at bytes[entry], and returns the place (from `bytes`) where it leaves the last one;
// sets `firsts` to how many places of the windows hold ToFind's first character. Reads ToFind's
// length - 1 bytes past the windows, and no more. ToFind holds at least two characters and at
// most TakenScanMaxLength.
using TakenScanFunction = std::size_t(const char* bytes, std::size_t windows,
                                      std::string_view ToFind, std::size_t entry, StartMasks& taken,
                                      std::size_t& firsts);

// Writes ToReplace, as long as ToFind and no longer than the scan's `writeMaxLength`, over the
// taken occurrences of the windows from `bytes`, and leaves every other byte as it is. Reads,
// and writes back, up to a window past the last.
using WriteTakenFunction = void(char* bytes, std::size_t windows, const StartMasks& taken,
                                std::string_view ToReplace);

// The windows a write of the taken places goes over: the windows, and the one after them where an
// occurrence of the last reaches into it (of ToReplace's `length`, from one of the last length - 1
// places).
inline std::size_t WindowsWritten(const StartMasks& taken, std::size_t windows,
                                  std::size_t length) {
  const bool reaches =
      windows > 0 && length > 1 && (taken[windows - 1] >> (WindowSize - length + 1)) != 0;
  return windows + (reaches ? 1 : 0);
}

// Worked example for the apart scan: ToFind "the", a window's first twelve bytes, entered at 0:
//   bytes      t h e . t t h e . t h e
//   starts     1 0 0 0 1 1 0 0 0 1 0 0    the start rule (start_scan.h)
//   whole      1 0 0 0 0 1 0 0 0 1 0 0    't', 'h', 'e' in turn: the rule's own compares
//   near       0 1 1 1 0 1 1 1 1 0 1 1    starts moved on by 1 to 3, the word's length
//   whole & near: byte 5, so the window is close. The matcher takes bytes 0 to 2 and copies
//   byte 3; starting at byte 4, it breaks off at byte 5 and copies it, passing that start by: it
//   takes bytes 0 and 9 only, which a walk start by start finds. With "ttt." at bytes 4 to 7, the
//   start at byte 5 is still passed by, but it is not whole: no occurrence is lost, and the
//   window's taken places are its whole ones, 0 and 9, as where no start is near another.
//
// A cheaper taken scan for words of two or three characters, where the possible starts
// (start_scan.h) stand apart, which also writes the occurrences it takes: the start rule looks at
// three characters, so it also tells which are whole. The matcher passes a possible start by
// only from one that stands ToFind's length or fewer places before it (from any other place it
// passes by none, which is what the rule is for). So where no whole occurrence from `entry` on
// stands that close after a possible start, the matcher takes every one of them; and where no
// possible start of a window's last ApartLeavingPlaces stands that close after another either,
// the matcher reaches its last one, and leaves the window after that one's match, or at its end
// (LeaveAfter, in_place_path.cpp). Fills starts[0, windows) as the start scan does; returns the
// windows, bit k for window k, where such a whole occurrence or last possible start stands that
// close after a possible start of the window or of the one before; in the others, fills taken[]
// with the whole occurrences from `entry` on and writes ToReplace, as long as ToFind, over them. A
// close window's taken[] is 0: its occurrences are left to the matcher. Sets `count` to how many
// possible starts the windows hold. Reads StartScanReach bytes past the windows, and reads and
// writes back a window past the last.
using ApartTakenScanFunction = std::uint64_t(char* bytes, std::size_t windows,
                                             std::string_view ToFind, std::string_view ToReplace,
                                             std::size_t entry, StartMasks& starts,
                                             StartMasks& taken, std::size_t& count);
static_assert(SegmentWindows <= 64);  // a bit a window
constexpr std::size_t ApartScanMaxLength = StartScanReach + 1;
// The places at a window's end from which a match of ApartScanMaxLength characters or fewer can
// reach past it; a start passed by there can move where the matcher leaves the window.
constexpr std::size_t ApartLeavingPlaces = ApartScanMaxLength;

// Possible starts in 32 windows above which a level's apart scan pays (Trick::ApartScan of
// substitute_core.h; the way chooser, way_choice.h, reads it from the level's row), measured on
// bench/matrix.py (bench/README.md). It gains where the windows hold enough, and loses below,
// most where there are few, as it writes every window back. AVX2's is taken by the AVX-512 levels
// too (kernels.cpp).
struct ApartThreshold {
  Isa isa;
  std::size_t startsIn32Windows;
};
constexpr std::array<ApartThreshold, 1> ApartThresholds = {{{Isa::Avx2, 8}}};

constexpr std::size_t ApartStartsIn32Windows(Isa isa) {
  for (const ApartThreshold& threshold : ApartThresholds) {
    if (threshold.isa == isa) {
      return threshold.startsIn32Windows;
    }
  }
  return ~std::size_t{0};  // no apart scan: it never pays
}

// A level's taken scans (kernels.h): `find` the jump powers with AVX-512 VBMI, else the walk with
// AVX2, SSE2 or NEON (taken_walk_level.h); `findApart` with AVX2 and wider (apart_scan.cpp: the
// start rule's compares as bytes and bits, the worked example's mask steps, ToReplace blended in
// under byte masks); `write` under the mask registers with AVX-512 BW, else by blends with AVX2;
// the AVX-512 ones in a 64-bit build only; nullptrs for those it does not run (the matcher then
// goes start by start, and writes the taken places itself).
struct TakenScan {
  TakenScanFunction* find;
  WriteTakenFunction* write;
  ApartTakenScanFunction* findApart;
  std::size_t apartStartsIn32Windows;  // findApart's threshold (ApartThresholds)
  std::size_t writeMaxLength;          // the longest ToReplace `write` takes
};

// The write by blends (AVX2) takes a mask a character of ToReplace in each window: past 8, that
// costs more than the matcher's merge at each taken place, which then serves. The masked write
// (AVX-512 BW) takes a word of any length.
constexpr std::size_t BlendWriteMaxLength = 8;
constexpr std::size_t AnyLength = ~std::size_t{0};
