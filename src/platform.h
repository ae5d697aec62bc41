// The platform's services for the run: how the tool takes its arguments, opens its two files,
// and reads the input's line ends. One side for POSIX systems (platform_posix.cpp), one for
// Windows (platform_windows.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "line_ends.h"
#include "substitute.h"
#include "text_kind.h"

// A character of the command line as the tool receives it: on POSIX systems the bytes given; on
// Windows UTF-16, as typed, so that no name or word is converted to something else on the way.
#ifdef _WIN32
using ArgumentChar = wchar_t;
#else
using ArgumentChar = char;
#endif
using ArgumentWord = std::basic_string_view<ArgumentChar>;

// Sets the process up before anything else: a message to a standard output whose reader has
// gone, or a write past the file-size limit, fails and is reported instead of ending the run.
void StartRun();

// Opens the file at `path` for reading, or gives nullptr where it cannot be read as a file: it
// does not exist, may not be read, or is a directory.
std::FILE* OpenInput(const ArgumentChar* path);

// Whether the input's first bytes can be read without waiting for a writer: a file on disk, not
// a pipe, a console or another device.
bool ReadsAtOnce(std::FILE* input);

// Whether a word of an argument can fit a WordBuffer in some encoding the input's kind may
// choose for it (StoreWords): the check that needs no input, made before the input is read.
bool FitsSomeEncoding(ArgumentWord word);

// The input's first bytes, read ahead to tell what kind of text it holds; the matcher takes them
// first.
struct InputSample {
  std::array<char, KindSampleSize> bytes;
  std::size_t size;
  TextKind kind;
};

enum class WordsTaken { Stored, Refused, InputUnreadable };

// Stores the words find and replace, each one word of an argument, in ToFind and ToReplace as
// the bytes they are looked for and written as in text of the sample's kind (text_kind.h), both
// in one encoding, each NUL-terminated (in UTF-16 by a unit of zero). Refused where those bytes
// do not fit or cannot be had; InputUnreadable where reading on to tell the kind failed. It may
// settle the kind that the sample leaves open, and then sets it in `sample`: on POSIX systems
// the words are the bytes given, and in UTF-16 text those bytes read as UTF-8 (in text that is
// UTF-16 by its look alone, without a mark, where both can be: else the bytes given, and the text
// is matched as bytes); on Windows, see platform_windows.cpp.
WordsTaken StoreWords(std::FILE* input, ArgumentWord find, ArgumentWord replace,
                      InputSample& sample, WordBuffer& ToFind, WordBuffer& ToReplace);

// Creates the file at `path`, without emptying it, for writing whole blocks, and holds it until
// it is closed, so that one run at a time writes it. Gives nullptr where it cannot, where another
// run holds it (at once, without waiting), or where it is the opened `input` itself by whatever
// name, link or mount: emptying it would lose the input before it is read.
std::FILE* OpenOutput(const char* path, std::FILE* input);

// Empties the output that OpenOutput opened, where it is a file that holds something; a device
// or a FIFO is written as it is. False where it cannot.
bool EmptyOutput(std::FILE* output);

// Reserves the output's space up front, the input's size, where that costs the file system less
// than growing it write by write (platform_posix.cpp says where); the file's size stays what is
// written, so a run that is killed leaves only that.
void ReserveOutput(std::FILE* output, std::FILE* input);

// Closes the output, giving back what was reserved and not written: the file then ends, and
// takes room, exactly as far as it was written. False where the last writes or the close failed.
bool CloseOutput(std::FILE* output);

// How the input's line ends are read and the output's written, so that they come out as they
// went in.
LineEnds InputLineEnds();

// Reads the input (ReadInputFunction, line_ends.h), and tells whether it was read to its end (on
// Windows a pipe's writer that breaks it off or disconnects it ends it too).
std::size_t ReadInput(std::FILE* input, char* into, std::size_t size);
bool InputEnded(std::FILE* input);
