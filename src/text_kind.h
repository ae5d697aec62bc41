// What kind of text a file holds, told from its first bytes, and a word's bytes in UTF-16.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "word.h"

// The kinds of text that decide which bytes a word is looked for as:
//   Ascii     no byte above 0x7F: any 8-bit code page, or UTF-8;
//   Utf8      a UTF-8 byte-order mark, or valid UTF-8 with a byte above 0x7F;
//   EightBit  bytes that are not UTF-8: a code page's text, or binary data;
//   Utf16Le, Utf16Be  a UTF-16 byte-order mark (FF FE, FE FF), which decides over the rest; or,
//             without one, text that holds to the rule of LooksLikeUtf16 in that byte order
//             (little-endian tried first).
enum class TextKind { Ascii, Utf8, EightBit, Utf16Le, Utf16Be };

// Bytes read from the input ahead of the run to tell its kind.
constexpr std::size_t KindSampleSize = 64 * 1024;

// The kind of a file that begins with `sample`. `goesOn` says whether the file may hold more:
// a UTF-8 sequence, a surrogate pair or a CR LF cut by the sample's end then counts as whole.
TextKind KindOfText(std::string_view sample, bool goesOn);

// The kind of 8-bit text told from `text` alone, with no byte-order mark or UTF-16 looked for:
// Ascii, Utf8 or EightBit.
TextKind KindOfBytes(std::string_view text, bool goesOn);

// Whether `sample`, read as 16-bit units in the byte order of `order` (Utf16Le or Utf16Be), is
// UTF-16 text without a mark. The rule is strict, so that 8-bit text passes it only where its
// one NUL byte follows a new-line at an even place (as in CJK text with lone new-lines, which
// such bytes also are), and little binary data does: at least one line end; the units 000A and
// 000D only as CR LF or a lone new-line; no unit 0000, nor any other below 0020 but tab and form
// feed; no unpaired surrogate; no FFFE (a mark read in the wrong order). Units whose bytes hold
// 0A or 0D (U+010A, U+0A0D, U+4E0A) are letters like any other. A file of an odd size is not
// UTF-16.
bool LooksLikeUtf16(std::string_view sample, TextKind order, bool goesOn);

// The bytes of the byte-order mark at the start of `sample` that told its `kind` (FF FE or FE FF
// of UTF-16, EF BB BF of UTF-8), 0 where there is none. A mark is not text: it is written as
// stored and never matched.
std::size_t MarkSize(std::string_view sample, TextKind kind);

constexpr bool IsUtf16(TextKind kind) {
  return kind == TextKind::Utf16Le || kind == TextKind::Utf16Be;
}

// A word in UTF-16: at most this many code units, and a unit of terminator, in a WordBuffer.
constexpr std::size_t Utf16WordUnits = WordCapacity / 2 - 1;

// Stores units[0, count) as UTF-16 in the byte order of `kind` (Utf16Le or Utf16Be), with a
// terminator unit; false where they do not fit.
bool StoreUtf16Units(const char16_t* units, std::size_t count, TextKind kind, char* into,
                     std::size_t capacity);

// Stores the UTF-8 `word` as UTF-16 in the byte order of `kind`, with a terminator unit, and
// gives its code units in `units`; false where it is not valid UTF-8 or does not fit.
bool StoreUtf8AsUtf16(std::string_view word, TextKind kind, char* into, std::size_t capacity,
                      std::size_t& units);
