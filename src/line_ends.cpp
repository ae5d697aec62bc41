#include "line_ends.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "level_kernels.h"
#include "start_scan.h"

#if SWAPTEXT_X86
#include <immintrin.h>
#endif

namespace {

// Calls onWindow(window, marks) for the windows of bytes[0, size) that a window's worth of bytes
// follows, in order, with the marks of the places of `c` in each; returns where they end. The
// start scan finds them, with `c` as a one-character word, which it marks wherever it stands. The
// callers move whole windows with one fixed-size copy each, as the matcher does (copy_path.cpp),
// and then the rest of a window from each mark on: the bytes that follow each window are there for
// those copies to read.
template <typename OnWindow>
std::size_t ForEachWindow(StartScanFunction* scan, const char* bytes, std::size_t size, char c,
                          OnWindow onWindow) {
  StartMasks masks;
  std::size_t at = 0;
  while (size - at >= 2 * WindowSize) {
    const std::size_t windows = std::min(SegmentWindows, (size - at) / WindowSize - 1);
    scan(bytes + at, windows, std::string_view(&c, 1), masks);
    for (std::size_t k = 0; k < windows; ++k) {
      onWindow(at + k * WindowSize, masks[k]);
    }
    at += windows * WindowSize;
  }
  return at;
}

// Copies bytes[0, size) to `into`, each CR LF as one new-line, and returns how many it stored.
// A byte at `at` goes to `at - removed`.
std::size_t FoldCrLf(StartScanFunction* scan, const char* bytes, std::size_t size, char* into) {
  std::size_t removed = 0;
  std::size_t at = ForEachWindow(scan, bytes, size, '\r', [&](std::size_t window, StartMask marks) {
    std::memcpy(into + (window - removed), bytes + window, WindowSize);
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t lineEnd = window + Lowest(marks) + 1;
      if (bytes[lineEnd] == '\n') {  // the CR is written over by the rest of the window
        ++removed;
        std::memcpy(into + (lineEnd - removed), bytes + lineEnd, WindowSize);
      }
    }
  });
  for (; at < size; ++at) {
    if (bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n') {
      ++removed;
    } else {
      into[at - removed] = bytes[at];
    }
  }
  return size - removed;
}

// Whether bytes[at] comes after a CR; `afterCarriageReturn` tells for bytes[0].
bool AfterCarriageReturn(const char* bytes, std::size_t at, bool afterCarriageReturn) {
  return at > 0 ? bytes[at - 1] == '\r' : afterCarriageReturn;
}

}  // namespace

// The test for a lone new-line, a byte at a time.
bool portable::HasLoneNewLine(const char* bytes, std::size_t size, bool afterCarriageReturn) {
  for (std::size_t at = 0; at < size; ++at) {
    if (bytes[at] == '\n' && !AfterCarriageReturn(bytes, at, afterCarriageReturn)) {
      return true;
    }
  }
  return false;
}

// The expansion of new-lines (ExpandNewLinesFunction) with the marks of the start scan, a window
// at a time. A byte at `at` goes to `at + added`.
std::size_t portable::ExpandNewLines(StartScanFunction* scan, const char* bytes, std::size_t size,
                                     char* into, bool onlyLone, bool afterCarriageReturn) {
  const auto expands = [&](std::size_t at) {
    return !onlyLone || !AfterCarriageReturn(bytes, at, afterCarriageReturn);
  };
  std::size_t added = 0;
  std::size_t at = ForEachWindow(scan, bytes, size, '\n', [&](std::size_t window, StartMask marks) {
    std::memcpy(into + window + added, bytes + window, WindowSize);
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t newLine = window + Lowest(marks);
      if (expands(newLine)) {
        into[newLine + added++] = '\r';
        std::memcpy(into + newLine + added, bytes + newLine, WindowSize);
      }
    }
  });
  for (; at < size; ++at) {
    if (bytes[at] == '\n' && expands(at)) {
      into[at + added++] = '\r';
    }
    into[at + added] = bytes[at];
  }
  return size + added;
}

#if SWAPTEXT_X86
namespace {

// The expansion of new-lines with AVX2, 32 bytes at a time.
//
// Trick 1 (a chunk with two new-lines or more that expand, as in text of short lines): a byte
// shuffle, 8 bytes at a time and with no branch on where the new-lines stand: the 8 bits of a
// group's new-lines that expand pick a shuffle from a table, which spreads the group's bytes over 8
// to 16 and leaves a zero before each such new-line, where the CR goes in (one OR from a second
// table). Example, the bytes "ab\ncd\nef" (bits 0x24, new-lines 2 and 5):
//   shuffle    0 1 - 2 3 4 - 5 6 7   (- is 0x80: a zero byte)
//   CRs        0 0 \r 0 0 0 \r 0 0 0
//   stored     a b \r \n c d \r \n e f: 10 bytes, 8 and the two bits
struct ExpandTables {
  std::array<std::array<std::uint8_t, 16>, 256> shuffle;
  std::array<std::array<std::uint8_t, 16>, 256> carriageReturns;
};
constexpr ExpandTables Expansions = [] {
  ExpandTables tables{};
  for (std::size_t bits = 0; bits < 256; ++bits) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < 8; ++in) {
      if (((bits >> in) & 1) != 0) {
        tables.shuffle[bits][out] = 0x80;
        tables.carriageReturns[bits][out++] = '\r';
      }
      tables.shuffle[bits][out++] = static_cast<std::uint8_t>(in);
    }
    for (; out < 16; ++out) {
      tables.shuffle[bits][out] = 0x80;
    }
  }
  return tables;
}();
static_assert(ExpandSlack >= 16 - 8);  // a group's store reaches 16 bytes, it keeps 8 at least

// Trick 2 (a chunk with one or none, most of text of longer lines): the chunk is stored as it
// is, then a CR at its new-line and the chunk's bytes from the new-line on, one place further;
// with no branch on whether it has one, as then the CR and the bytes from it land past the
// chunk (at 32 and from 33), where the next chunk's store goes. The stores overlap, and the
// last one holds. Example, a chunk "ab\ncd..." (new-line 2):
//   the chunk              a b \n c d ...
//   CR at 2, from 2 at 3   a b \r \n c d ...
// A chunk reads the one after it too (the bytes from its new-line on), and its stores reach 32
// bytes past its own, one past what it gives at least.
static_assert(ExpandSlack >= 1);

// Whether text has short lines, by its first 1 KiB: one new-line in 21 bytes or more, where a
// chunk of 32 bytes holds two or more as often as not, and trick 2's branch would miss as often.
// Trick 1 then serves every chunk (on lines of 10 letters, 1.16 times faster than the choice a
// chunk at a time).
__attribute__((target("avx2,popcnt"))) bool ShortLines(const char* bytes, std::size_t size) {
  constexpr std::size_t Sample = 1024;
  constexpr std::size_t ShortLineNewLines = Sample / 21;
  std::size_t newLines = 0;
  for (std::size_t at = 0; at + 32 <= std::min(size, Sample); at += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    newLines += static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('\n'))))));
  }
  return newLines >= ShortLineNewLines;
}

// Where the chunks end, in the bytes and in what they are expanded into.
struct ExpandedUpTo {
  const char* from;
  char* to;
};

// The chunks from `from` on, into `to`, up to the last that `end` leaves a chunk after. One form
// for each of the two choices made once a call (whether only lone new-lines expand, and whether
// every chunk takes trick 1), so that the loop branches on neither: 0.91-0.92 of the time of one
// loop with both branches in it (64-bit, English text with lone new-lines; 0.86-0.94 in the
// 32-bit build under Wine). With BMI1's count of trailing zeros (which every AVX2 processor has,
// as popcnt): 32 where there is no new-line, with no branch.
template <bool onlyLone, bool shortLines>
__attribute__((target("avx2,bmi,popcnt"), always_inline)) inline ExpandedUpTo Avx2ExpandChunks(
    const char* from, const char* end, char* to) {
  constexpr std::size_t Chunk = 32;
  const __m256i newLine = _mm256_set1_epi8('\n');
  const __m256i carriageReturn = _mm256_set1_epi8('\r');
  for (; from <= end; from += Chunk) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    // With `onlyLone`, a new-line after a CR does not expand.
    const __m256i afterCr =
        onlyLone ? _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from - 1)),
                                     carriageReturn)
                 : _mm256_setzero_si256();
    const auto expands = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_andnot_si256(afterCr, _mm256_cmpeq_epi8(here, newLine))));
    if (shortLines || (expands & (expands - 1)) != 0) {  // trick 1
      for (std::size_t group = 0; group < Chunk / 8; ++group) {
        const std::size_t bits = (expands >> (8 * group)) & 0xFF;
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 8 * group));
        const __m128i spread = _mm_shuffle_epi8(
            eight,
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Expansions.shuffle[bits].data())));
        const __m128i stored = _mm_or_si128(
            spread, _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(Expansions.carriageReturns[bits].data())));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), stored);
        to += 8 + static_cast<std::size_t>(std::popcount(bits));
      }
      continue;
    }
    // Trick 2.
    const auto newLineAt = static_cast<std::size_t>(std::countr_zero(expands));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), here);
    to[newLineAt] = '\r';
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + newLineAt + 1),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + newLineAt)));
    to += Chunk + (expands != 0 ? 1 : 0);
  }
  return {from, to};
}

}  // namespace

__attribute__((target("avx2,bmi,popcnt"))) std::size_t avx2::ExpandNewLines(
    StartScanFunction* scan, const char* bytes, std::size_t size, char* into, bool onlyLone,
    bool afterCarriageReturn) {
  constexpr std::size_t Chunk = 32;
  if (size < 1 + 2 * Chunk) {
    return portable::ExpandNewLines(scan, bytes, size, into, onlyLone, afterCarriageReturn);
  }
  std::size_t out = 0;  // byte 0 by itself, as the one before it is not in `bytes`
  if (bytes[0] == '\n' && (!onlyLone || !afterCarriageReturn)) {
    into[out++] = '\r';
  }
  into[out++] = bytes[0];
  // Pointers, not places: a 32-bit build has few registers.
  const char* const from = bytes + 1;
  const char* const end = bytes + size - 2 * Chunk;
  char* const to = into + out;
  const bool shortLines = ShortLines(bytes, size);
  const ExpandedUpTo done = onlyLone ? (shortLines ? Avx2ExpandChunks<true, true>(from, end, to)
                                                   : Avx2ExpandChunks<true, false>(from, end, to))
                                     : (shortLines ? Avx2ExpandChunks<false, true>(from, end, to)
                                                   : Avx2ExpandChunks<false, false>(from, end, to));
  const auto at = static_cast<std::size_t>(done.from - bytes);
  out = static_cast<std::size_t>(done.to - into);
  return out + portable::ExpandNewLines(scan, bytes + at, size - at, into + out, onlyLone,
                                        bytes[at - 1] == '\r');
}
#endif

namespace {

// Reads up to `wanted` bytes into `into`, first those read ahead, and notes whether the input
// gave fewer: its end, or an error (fread comes back short only then).
std::size_t ReadBytes(std::FILE* input, char* into, std::size_t wanted, TextReadState& state) {
  const std::size_t early = std::min(wanted, state.ahead.size());
  if (early > 0) {
    std::memcpy(into, state.ahead.data(), early);
    state.ahead.remove_prefix(early);
  }
  std::size_t got = early;
  if (early < wanted) {
    got += state.read != nullptr ? state.read(input, into + early, wanted - early)
                                 : std::fread(into + early, 1, wanted - early, input);
  }
  state.ended = got < wanted;
  return got;
}

bool Write(std::FILE* output, const char* bytes, std::size_t size) {
  return size == 0 || std::fwrite(bytes, 1, size, output) == size;
}

}  // namespace

std::size_t ReadText(std::FILE* input, char* into, std::size_t wanted, LineEnds lineEnds,
                     const LineEndScans& scans, TextReadState& state) {
  if (lineEnds != LineEnds::CrLfAsNewLine) {
    return ReadBytes(input, into, wanted, state);
  }
  // Read as it is stored, then folded into `into`, with room for a CR held from the last read.
  static std::array<char, 128 * 1024> stored;
  const std::size_t asked = std::min(wanted - 1, stored.size());
  const std::size_t got = ReadBytes(input, stored.data(), asked, state);
  std::size_t size = 0;
  if (state.heldCarriageReturn) {
    state.heldCarriageReturn = false;
    if (got == 0 || stored[0] != '\n') {  // a lone CR; before a LF it folds away
      into[size++] = '\r';
    }
  }
  size += FoldCrLf(scans.marks, stored.data(), got, into + size);
  if (size > 0 && into[size - 1] == '\r' && !state.ended) {
    state.heldCarriageReturn = true;
    --size;
  }
  return size;
}

namespace {

// The expanded bytes, with room before them for those that wait from the last write.
constexpr std::size_t ExpandPiece = SWAPTEXT_BLOCK_SIZE + 64;
std::array<char, WriteEdge + 2 * ExpandPiece + ExpandSlack> expanded;

}  // namespace

bool WriteText(std::FILE* output, const char* bytes, std::size_t size, LineEnds lineEnds,
               const LineEndScans& scans, TextWriteState& state) {
  const bool afterCarriageReturn = state.afterCarriageReturn;
  if (size > 0) {
    state.afterCarriageReturn = bytes[size - 1] == '\r';
  }
  const bool onlyLone = lineEnds == LineEnds::LoneNewLineAsCrLf;
  if (lineEnds == LineEnds::AsStored ||
      (onlyLone && state.waiting == 0 && !scans.findLone(bytes, size, afterCarriageReturn))) {
    state.pastEdge = (state.pastEdge + size) % WriteEdge;
    return Write(output, bytes, size);
  }
  // A block of the matcher goes out in one write, as it would without the expansion: each write
  // costs the system as much again (the matcher writes a block and the characters of a match it
  // held, at most a word more). It ends at a multiple of WriteEdge in the output file, as the
  // writes of bytes as they are do; what passes that edge goes to the front of the buffer, to go
  // first next time.
  for (std::size_t done = 0; done < size; done += ExpandPiece) {
    const std::size_t piece = std::min(ExpandPiece, size - done);
    const bool before = AfterCarriageReturn(bytes, done, afterCarriageReturn);
    const std::size_t stored =
        state.waiting + scans.expand(scans.marks, bytes + done, piece,
                                     expanded.data() + state.waiting, onlyLone, before);
    const std::size_t past = (state.pastEdge + stored) % WriteEdge;
    const std::size_t whole = stored >= past ? stored - past : 0;
    if (!Write(output, expanded.data(), whole)) {
      return false;
    }
    state.pastEdge = (state.pastEdge + whole) % WriteEdge;
    state.waiting = stored - whole;
    std::memmove(expanded.data(), expanded.data() + whole, state.waiting);
  }
  return true;
}

bool FlushText(std::FILE* output, TextWriteState& state) {
  const std::size_t waiting = state.waiting;
  state.pastEdge = (state.pastEdge + waiting) % WriteEdge;
  state.waiting = 0;
  return Write(output, expanded.data(), waiting);
}
