// Streaming substitution of one word by another, in one forward pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "line_ends.h"
#include "start_scan.h"
#include "taken_scan.h"

// One word of at most 39 single-byte characters and its NUL terminator.
constexpr std::size_t WordCapacity = 40;
using WordBuffer = std::array<char, WordCapacity>;

// Bytes read from the input at a time, and written to the output at a time. The build sets it
// (CMakeLists.txt says why it has the size it has); the fuzz build and one unit test build make
// it small, so that every input crosses many block edges.
constexpr std::size_t StreamBlockSize = SWAPTEXT_BLOCK_SIZE;

enum class StreamStatus { Complete, ReadFailed, WriteFailed };

// How SubstituteStream reads and writes line ends, and which kernels it looks for the word with:
// those of the level `isa` and below that the processor runs; every level gives the same output.
// `takenScans`, for tests, stands in for the level's taken scans (taken_scan.h), so that the ways
// through them run on any processor.
struct StreamChoices {
  LineEnds lineEnds = LineEnds::AsStored;
  Isa isa = WidestIsa();
  const TakenScan* takenScans = nullptr;
};

// Copies input to output, writing ToReplace in place of each occurrence of ToFind that a
// one-pass matcher finds: it keeps only the characters matched so far, so an occurrence that
// starts inside a failed partial match, or right after a replaced one, is copied unchanged.
// The streams stay open. An empty ToFind matches nothing. Stops at the first I/O error. Its
// blocks are static: one call at a time.
StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StreamChoices choices = {});
