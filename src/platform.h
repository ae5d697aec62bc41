// The platform's file services: how the tool opens its two files, and how the input's line ends
// are read. One side for POSIX systems (platform_posix.cpp), one for Windows
// (platform_windows.cpp).
#pragma once

#include <cstdio>

#include "line_ends.h"

// Opens the file at `path` for reading, or gives nullptr where it cannot be read as a file: it
// does not exist, may not be read, or is a directory.
std::FILE* OpenInput(const char* path);

// Creates the file at `path`, or empties it, for writing whole blocks, and holds it until it is
// closed, so that one run at a time writes it. Gives nullptr where it cannot, where another run
// holds it (at once, without waiting), or where it is the opened `input` itself by whatever name
// or link: emptying it would lose the input before it is read.
std::FILE* OpenOutput(const char* path, std::FILE* input);

// How the input's line ends are read and the output's written, so that they come out as they
// went in.
LineEnds InputLineEnds();
