// Start scans: where, in a run of 64-byte windows, an occurrence of the word may start.
//
// A start scan marks each byte that is the word's first character, except where the matcher,
// had it started there, would break off within three characters without taking in a first
// character of the word: it would copy what it took and go on as if it had not started, so
// such a place needs no look. Past the word's end every character counts as going on with it,
// so a one- or two-character word starts wherever it stands whole.
//
// The rule has one plain body (portable::StartScan) and one over the vector layer
// (start_scan_level.h, compiled for SSE2, AVX2 and NEON), which must change with it. Which one
// runs is chosen once a run (kernels.h).
//
// Worked example: ToFind "the" and a window that begins "tthe th", bytes 0 to 6, then byte 7:
//   is 't'                   1 1 0 0 0 1 0
//   next is 't'              1 0 0 0 1 0 0
//   next is 'h'              0 1 0 0 0 1 0
//   the one after: 't', 'e'  0 1 0 1 0 ? .   (? is byte 7)
//   marked                   1 1 0 0 0 ? 0   = is 't' and (next 't' or (next 'h' and after))
// Byte 0 breaks off at once but takes in a 't'; byte 1 stands whole; byte 5 is marked where
// byte 7 is a 't' or an 'e', as "thx" there would break off taking in no 't'.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "isa.h"

// One bit a byte of a window, the lowest for its first byte.
using StartMask = std::uint64_t;
constexpr std::size_t WindowSize = std::numeric_limits<StartMask>::digits;

// The place of the lowest set bit of a mask that has one. Where size_t is narrower than a mask,
// it counts in halves: a whole count there is a call into the compiler's library.
inline std::size_t Lowest(StartMask mask) {
  if constexpr (sizeof(std::size_t) < sizeof(StartMask)) {
    const auto low = static_cast<std::uint32_t>(mask);
    const auto high = static_cast<std::uint32_t>(mask >> 32);
    return low != 0 ? static_cast<std::size_t>(std::countr_zero(low))
                    : 32 + static_cast<std::size_t>(std::countr_zero(high));
  } else {
    return static_cast<std::size_t>(std::countr_zero(mask));
  }
}

// How many bits of a mask are set: std::popcount without a call (the baseline x86 instruction
// set has no popcnt).
inline std::size_t CountStarts(StartMask starts) {
  constexpr StartMask Ones = ~StartMask{0} / 255;
  starts -= (starts >> 1) & (Ones * 0x55);
  starts = (starts & (Ones * 0x33)) + ((starts >> 2) & (Ones * 0x33));
  starts = (starts + (starts >> 4)) & (Ones * 0x0F);
  return static_cast<std::size_t>((starts * Ones) >> (WindowSize - 8));
}

// Windows scanned in one go, before the matcher looks at any of them.
constexpr std::size_t SegmentWindows = 32;
using StartMasks = std::array<StartMask, SegmentWindows>;

// How far past its last window a scan reads: the two characters after a possible start.
constexpr std::size_t StartScanReach = 2;

// Fills masks[0, windows) for the windows that follow each other from `bytes`. Reads the
// windows and StartScanReach bytes past them. ToFind holds at least one character.
using StartScanFunction = void(const char* bytes, std::size_t windows, std::string_view ToFind,
                               StartMasks& masks);

// The same rule on UTF-16 units, for the UTF-16 matcher (utf16_stream.cpp), in the same type: a
// window is 64 bytes, 32 units, bit i of its mask for its unit i; ToFind's bytes are two a unit,
// and units are compared as stored, so that one scan serves both byte orders. Reads StartScanReach
// units past the windows.

// Every level's scan (kernels.h) marks exactly the places of the rule, no more and no fewer: the
// matcher takes a place it is not shown as copied, and the tests hold each scan to the rule mask
// for mask.

// The same marks, for a segment after one with no possible start, as where a word is rare: first
// one look over all its windows for ToFind's first character followed by its first or second
// (which every possible start is), gathered in one register with no mask and no branch a vector,
// then the full scan only where one stands. About half the full scan's work where none does,
// twice its work where one does. Returns whether the look served alone. (The portable level has
// no such look: its scan serves.)
using RareStartScanFunction = bool(const char* bytes, std::size_t windows, std::string_view ToFind,
                                   StartMasks& masks);
