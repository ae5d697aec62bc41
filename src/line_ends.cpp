#include "line_ends.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "start_scan.h"

namespace {

// Copies bytes[0, size) to `into`, each CR LF as one new-line, and returns how many it stored.
// As ExpandNewLines below, whole windows with one fixed-size move each, and for each CR LF the
// rest of the window from its LF, one byte back: a byte at `at` goes to `at - removed`.
std::size_t FoldCrLf(const char* bytes, std::size_t size, char* into) {
  StartScanFunction* const scan = ChooseStartScan(StartScan::Widest);
  const char carriageReturn = '\r';
  StartMasks masks;
  std::size_t at = 0;
  std::size_t removed = 0;
  // While a window's worth of bytes follows the windows, for the moves to read.
  while (size - at >= 2 * WindowSize) {
    const std::size_t windows = std::min(SegmentWindows, (size - at) / WindowSize - 1);
    scan(bytes + at, windows, std::string_view(&carriageReturn, 1), masks);
    for (std::size_t k = 0; k < windows; ++k) {
      const std::size_t window = at + k * WindowSize;
      std::memcpy(into + (window - removed), bytes + window, WindowSize);
      for (StartMask marks = masks[k]; marks != 0; marks &= marks - 1) {
        const std::size_t lineEnd = window + static_cast<std::size_t>(std::countr_zero(marks)) + 1;
        if (bytes[lineEnd] == '\n') {
          ++removed;
          std::memcpy(into + (lineEnd - removed), bytes + lineEnd, WindowSize);
        }
      }
    }
    at += windows * WindowSize;
  }
  for (; at < size; ++at) {
    if (bytes[at] == carriageReturn && at + 1 < size && bytes[at + 1] == '\n') {
      ++removed;
    } else {
      into[at - removed] = bytes[at];
    }
  }
  return size - removed;
}

// Copies bytes[0, size) to `into`, each new-line as CR LF, and returns how many it stored: at
// most twice `size`. As the matcher does (substitute.cpp), it copies whole windows with one
// fixed-size move each, and for each new-line a CR and then the rest of the window, one byte
// further on: a byte at `at` goes to `at + shift`.
std::size_t ExpandNewLines(const char* bytes, std::size_t size, char* into) {
  StartScanFunction* const scan = ChooseStartScan(StartScan::Widest);
  const char newLine = '\n';
  StartMasks masks;
  std::size_t at = 0;
  std::size_t shift = 0;
  // While a window's worth of bytes follows the windows, for the moves to read.
  while (size - at >= 2 * WindowSize) {
    const std::size_t windows = std::min(SegmentWindows, (size - at) / WindowSize - 1);
    scan(bytes + at, windows, std::string_view(&newLine, 1), masks);
    for (std::size_t k = 0; k < windows; ++k) {
      const std::size_t window = at + k * WindowSize;
      std::memcpy(into + window + shift, bytes + window, WindowSize);
      for (StartMask marks = masks[k]; marks != 0; marks &= marks - 1) {
        const std::size_t end = window + static_cast<std::size_t>(std::countr_zero(marks));
        into[end + shift++] = '\r';
        std::memcpy(into + end + shift, bytes + end, WindowSize);
      }
    }
    at += windows * WindowSize;
  }
  for (; at < size; ++at) {
    if (bytes[at] == newLine) {
      into[at + shift++] = '\r';
    }
    into[at + shift] = bytes[at];
  }
  return size + shift;
}

bool Write(std::FILE* output, const char* bytes, std::size_t size) {
  return size == 0 || std::fwrite(bytes, 1, size, output) == size;
}

}  // namespace

std::size_t ReadText(std::FILE* input, char* into, std::size_t wanted, LineEnds lineEnds,
                     TextReadState& state) {
  if (lineEnds == LineEnds::AsStored) {
    const std::size_t got = std::fread(into, 1, wanted, input);
    state.ended = got < wanted;  // fread comes back short only at the end or on an error
    return got;
  }
  // Read as it is stored, then folded into `into`, with room for a CR held from the last read.
  static std::array<char, 128 * 1024> stored;
  const std::size_t asked = std::min(wanted - 1, stored.size());
  const std::size_t got = std::fread(stored.data(), 1, asked, input);
  state.ended = got < asked;
  std::size_t size = 0;
  if (state.heldCarriageReturn) {
    state.heldCarriageReturn = false;
    if (got == 0 || stored[0] != '\n') {  // a lone CR; before a LF it folds away
      into[size++] = '\r';
    }
  }
  size += FoldCrLf(stored.data(), got, into + size);
  if (size > 0 && into[size - 1] == '\r' && !state.ended) {
    state.heldCarriageReturn = true;
    --size;
  }
  return size;
}

bool WriteText(std::FILE* output, const char* bytes, std::size_t size, LineEnds lineEnds) {
  if (lineEnds == LineEnds::AsStored) {
    return Write(output, bytes, size);
  }
  constexpr std::size_t Piece = 64 * 1024;
  static std::array<char, 2 * Piece> expanded;
  for (std::size_t done = 0; done < size; done += Piece) {
    const std::size_t piece = std::min(Piece, size - done);
    if (!Write(output, expanded.data(), ExpandNewLines(bytes + done, piece, expanded.data()))) {
      return false;
    }
  }
  return true;
}
