// Reading the input and writing the output with the line ends of the platform's text files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "start_scan.h"

// AsStored reads and writes every byte as it is. CrLfAsNewLine reads each CR LF as one new-line
// and writes each new-line as CR LF, as Windows text mode does; a lone CR stays as it is.
// LoneNewLineAsCrLf reads every byte as it is and writes a new-line that comes after no CR as
// CR LF: for text that is copied, the bytes that CrLfAsNewLine gives, with no pass to fold.
enum class LineEnds { AsStored, CrLfAsNewLine, LoneNewLineAsCrLf };

// Reads up to `size` bytes of the input into `into`, and gives how many: fewer only at its end or
// on a failure. fread, or the platform's own where it has to (platform.h).
using ReadInputFunction = std::size_t(std::FILE* input, char* into, std::size_t size);

// What one read leaves for the next.
struct TextReadState {
  ReadInputFunction* read = nullptr;  // nullptr: fread
  std::string_view ahead = {};        // bytes read from the input already, which come first
  bool heldCarriageReturn = false;    // a CR that ended the last read: the first half of a CR LF?
  bool ended = false;                 // the input gave fewer bytes than asked: its end, or an error
};

// Whether bytes[0, size) hold a new-line that comes after no CR; `afterCarriageReturn` tells
// whether a CR comes before bytes[0].
using LoneNewLineFunction = bool(const char* bytes, std::size_t size, bool afterCarriageReturn);

// Copies bytes[0, size) to `into`, each new-line as CR LF (with `onlyLone`, each that comes
// after no CR, `afterCarriageReturn` telling for bytes[0]), and returns how many it stored: at
// most twice `size`. May write up to ExpandSlack bytes past them.
using ExpandNewLinesFunction = std::size_t(StartScanFunction* scan, const char* bytes,
                                           std::size_t size, char* into, bool onlyLone,
                                           bool afterCarriageReturn);
constexpr std::size_t ExpandSlack = 16;

// The scans both below find the CRs and new-lines with, of the run's level (kernels.h): the
// matcher's start scan (start_scan.h), which marks a one-character word wherever it stands, the
// test for a lone new-line, a vector at a time, and the expansion of new-lines into CR LF.
struct LineEndScans {
  StartScanFunction* marks;
  LoneNewLineFunction* findLone;
  ExpandNewLinesFunction* expand;
};

// Reads up to `wanted` bytes (two at least) of input into `into` and returns how many it stored.
// With CrLfAsNewLine a Ctrl-Z byte is data, where text mode would end the file at it and silently
// lose the rest, and a CR at the end of a read is held back until the next one shows what
// follows it; the bytes are read through a static buffer of its own, so one call runs at a time.
std::size_t ReadText(std::FILE* input, char* into, std::size_t wanted, LineEnds lineEnds,
                     const LineEndScans& scans, TextReadState& state);

// What one write leaves for the next.
struct TextWriteState {
  bool afterCarriageReturn = false;  // whether the last byte written was a CR
  std::size_t waiting = 0;           // bytes expanded into CR LF that wait for the next write
  std::size_t pastEdge = 0;          // bytes written since the output's last WriteEdge
};

// Writes bytes[0, size) to output, each new-line as CR LF with CrLfAsNewLine, and each that
// comes after no CR (here or, for the first byte, at the end of the last write) with
// LoneNewLineAsCrLf. Returns whether all of it was written, or waits (FlushText). Where it
// writes CR LF, one call runs at a time: it expands the bytes in a static buffer of its own, and
// writes them in whole multiples of WriteEdge, the rest waiting for the next call, so that the
// writes stand at the same edges of the output file as those of bytes written as they are.
bool WriteText(std::FILE* output, const char* bytes, std::size_t size, LineEnds lineEnds,
               const LineEndScans& scans, TextWriteState& state);

// Where the writes of expanded bytes end in the output file: at a multiple of the pages and of
// the larger pieces a system caches files in (under Wine on Linux, text with lone new-lines took
// 0.95 of the CPU time of writes that end wherever a block's expansion does; with the edge at
// the block size as well, but that moves more bytes to the buffer's front).
constexpr std::size_t WriteEdge = 64 * 1024;

// Writes what waits from WriteText; after the last call, before the output is closed.
bool FlushText(std::FILE* output, TextWriteState& state);
