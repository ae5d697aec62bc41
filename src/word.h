// The buffer that holds one word of the command line, as the matcher looks for or writes it.
#pragma once

#include <array>
#include <cstddef>

// One word of at most 39 bytes and its NUL terminator (in UTF-16 text, 19 units and a unit of
// zero). The limits the tool documents follow from this one number.
constexpr std::size_t WordCapacity = 40;
using WordBuffer = std::array<char, WordCapacity>;
