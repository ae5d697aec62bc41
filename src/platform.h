// The platform's services for the run: how the tool takes its arguments, opens its two files,
// and reads the input's line ends. One side for POSIX systems (platform_posix.cpp), one for
// Windows (platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

#include "line_ends.h"
#include "substitute.h"

// A character of the command line as the tool receives it: on POSIX systems the bytes given; on
// Windows UTF-16, as typed, so that no name or word is converted to something else on the way.
#ifdef _WIN32
using ArgumentChar = wchar_t;
#else
using ArgumentChar = char;
#endif

// Sets the process up before anything else: a message to a standard output whose reader has
// gone, or a write past the file-size limit, fails and is reported instead of ending the run.
void StartRun();

// Opens the file at `path` for reading, or gives nullptr where it cannot be read as a file: it
// does not exist, may not be read, or is a directory.
std::FILE* OpenInput(const ArgumentChar* path);

// Stores word[0, length), one word of an argument, in `into` as the bytes it is looked for or
// written as, and NUL-terminates it; false where those bytes do not fit or cannot be had. On
// POSIX systems they are the bytes given; on Windows, see platform_windows.cpp.
bool StoreWord(const ArgumentChar* word, std::size_t length, WordBuffer& into);

// Creates the file at `path`, or empties it, for writing whole blocks, and holds it until it is
// closed, so that one run at a time writes it. Gives nullptr where it cannot, where another run
// holds it (at once, without waiting), or where it is the opened `input` itself by whatever name
// or link: emptying it would lose the input before it is read.
std::FILE* OpenOutput(const char* path, std::FILE* input);

// How the input's line ends are read and the output's written, so that they come out as they
// went in.
LineEnds InputLineEnds();
