// What kind of text a file holds, told from its first bytes, and a word's bytes in UTF-16.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The kinds of text that decide which bytes a word is looked for as:
//   Ascii     no byte above 0x7F: any 8-bit code page, or UTF-8;
//   Utf8      a UTF-8 byte-order mark, or valid UTF-8 with a byte above 0x7F;
//   EightBit  bytes that are not UTF-8: a code page's text, or binary data;
//   Utf16Le, Utf16Be  a UTF-16 byte-order mark (FF FE, FE FF), which decides over the rest.
enum class TextKind { Ascii, Utf8, EightBit, Utf16Le, Utf16Be };

// Bytes read from the input ahead of the run to tell its kind.
constexpr std::size_t KindSampleSize = 64 * 1024;

// The kind of a file that begins with `sample`. `goesOn` says whether the file may hold more:
// a UTF-8 sequence cut by the sample's end then counts as valid.
TextKind KindOfText(std::string_view sample, bool goesOn);

constexpr bool IsUtf16(TextKind kind) {
  return kind == TextKind::Utf16Le || kind == TextKind::Utf16Be;
}

// A word in UTF-16: at most this many code units, and a unit of terminator, in 40 bytes.
constexpr std::size_t Utf16WordUnits = 19;

// Stores units[0, count) as UTF-16 in the byte order of `kind` (Utf16Le or Utf16Be), with a
// terminator unit; false where they do not fit.
bool StoreUtf16Units(const char16_t* units, std::size_t count, TextKind kind, char* into,
                     std::size_t capacity);

// Stores the UTF-8 `word` as UTF-16 in the byte order of `kind`, with a terminator unit, and
// gives its code units in `units`; false where it is not valid UTF-8 or does not fit.
bool StoreUtf8AsUtf16(std::string_view word, TextKind kind, char* into, std::size_t capacity,
                      std::size_t& units);
