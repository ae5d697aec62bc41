// Streaming substitution of one word by another, in one forward pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

// One word of at most 39 single-byte characters and its NUL terminator.
constexpr std::size_t WordCapacity = 40;
using WordBuffer = std::array<char, WordCapacity>;

// Bytes read from the input at a time; also the size the caller gives each stream's buffer.
// The fuzz build makes it small, so that every input crosses many block edges.
#ifdef SWAPTEXT_BLOCK_SIZE
constexpr std::size_t StreamBlockSize = SWAPTEXT_BLOCK_SIZE;
#else
constexpr std::size_t StreamBlockSize = 128 * 1024;
#endif

enum class StreamStatus { Complete, ReadFailed, WriteFailed };

// Copies input to output, writing ToReplace in place of each occurrence of ToFind that a
// one-pass matcher finds: it keeps only the characters matched so far, so an occurrence that
// starts inside a failed partial match, or right after a replaced one, is copied unchanged.
// The streams stay open. An empty ToFind matches nothing. Stops at the first I/O error.
// On Windows the input must be open in binary mode and the output in text mode: CR LF line ends
// are read as new-lines here, and the output stream writes new-lines as CR LF.
StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace);
