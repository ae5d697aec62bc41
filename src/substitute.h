// Streaming substitution of one word by another, in one forward pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "kernels.h"
#include "line_ends.h"
#include "start_scan.h"
#include "way_choice.h"
#include "word.h"

// Bytes read from the input at a time, and written to the output at a time. The build sets it
// (CMakeLists.txt says why it has the size it has); the fuzz build and one unit test build make
// it small, so that every input crosses many block edges.
constexpr std::size_t StreamBlockSize = SWAPTEXT_BLOCK_SIZE;

enum class StreamStatus { Complete, ReadFailed, WriteFailed };

// Whether the input, read as far as it gave bytes, was read to its end: no read failed.
using InputEndedFunction = bool(std::FILE* input);

// How SubstituteStream reads and writes line ends, and which kernels it looks for the word with:
// a row of the table of levels (kernels.h), where null the widest this processor runs; every
// level gives the same output.
// `readAhead` holds the input's first bytes where they have been read already, after `mark`, the
// byte-order mark at its start (text_kind.h): written as stored, never matched. With `utf16`, the
// words and the text are UTF-16 (text_kind.h), in one byte order: the words end in a unit of
// zero, the rule runs on code units of two bytes, and every byte, line ends too, comes out as it
// went in but for the occurrences replaced. `readInput` and `inputEnded` read the input and tell
// whether it was read to its end, where the platform does that its own way; nullptr: fread, and
// the stream's end-of-file and error flags.
// For tests: `kernels` may be a row of the tests' own, such as the scalar models in place of the
// taken scans, so that the ways through them run on any processor; `forcedWay`, where it is one the
// path and the kernels have, is taken for every segment in place of the way the matcher would
// choose; `waysRun` counts the segments that went each way.
struct StreamChoices {
  LineEnds lineEnds = LineEnds::AsStored;
  const Kernels* kernels = nullptr;
  const SegmentWay* forcedWay = nullptr;
  SegmentWayCounts* waysRun = nullptr;
  std::string_view readAhead = {};
  std::string_view mark = {};
  bool utf16 = false;
  ReadInputFunction* readInput = nullptr;
  InputEndedFunction* inputEnded = nullptr;
};

// Whether the input was read to its end. (A short read that is not the end fails too, whether or
// not the runtime raised the stream's error flag for it.)
inline bool ReadToTheEnd(std::FILE* input, const StreamChoices& choices) {
  if (choices.inputEnded != nullptr) {
    return choices.inputEnded(input);
  }
  return std::ferror(input) == 0 && std::feof(input) != 0;
}

// For tests: the ways a run with these words and choices has (its path, word, kernels and tricks);
// those whose row says `forced` it can be made to take for every segment (StreamChoices).
SegmentWaySet WaysOfRun(const WordBuffer& ToFind, const WordBuffer& ToReplace,
                        const StreamChoices& choices);

// Copies input to output, writing ToReplace in place of each occurrence of ToFind that a
// one-pass matcher finds: it keeps only the characters matched so far, so an occurrence that
// starts inside a failed partial match, or right after a replaced one, is copied unchanged.
// The streams stay open. An empty ToFind matches nothing. Stops at the first I/O error. Its
// blocks are static: one call at a time.
StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StreamChoices choices = {});
