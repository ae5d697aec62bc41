// Streaming substitution of one word by another, in one forward pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

// One word of at most 39 single-byte characters and its NUL terminator.
constexpr std::size_t WordCapacity = 40;
using WordBuffer = std::array<char, WordCapacity>;

// Bytes read from the input at a time, and written to the output; also the size of the input
// stream's buffer the caller gives (and of the output's on Windows).
// The fuzz build makes it small, so that every input crosses many block edges.
#ifdef SWAPTEXT_BLOCK_SIZE
constexpr std::size_t StreamBlockSize = SWAPTEXT_BLOCK_SIZE;
#elif defined(_WIN32)
// Four blocks live on the stack, which a Windows program gets 2 MiB of.
constexpr std::size_t StreamBlockSize = 128 * 1024;
#else
// Fewer, larger reads and writes cost the system less time.
constexpr std::size_t StreamBlockSize = 512 * 1024;
#endif

enum class StreamStatus { Complete, ReadFailed, WriteFailed };

// How the fast path looks for the places where the word may start. Widest picks the widest one
// this processor runs; the others are there so that each can be held against the plain matcher.
enum class StartScan { Widest, Portable, Sse2, Avx2 };

// Whether this build and this processor can run the scan.
bool CanRun(StartScan scan);

// Copies input to output, writing ToReplace in place of each occurrence of ToFind that a
// one-pass matcher finds: it keeps only the characters matched so far, so an occurrence that
// starts inside a failed partial match, or right after a replaced one, is copied unchanged.
// The streams stay open. An empty ToFind matches nothing. Stops at the first I/O error.
// On Windows the input must be open in binary mode and the output in text mode: CR LF line ends
// are read as new-lines here, and the output stream writes new-lines as CR LF.
// Every scan gives the same output. One the processor cannot run falls back to Portable.
StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StartScan scan = StartScan::Widest);
