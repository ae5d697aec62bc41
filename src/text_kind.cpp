/*
 * Tells from a sample's bytes which TextKind it is, and writes words as UTF-16 in either byte
 * order. A byte order mark settles the kind at once; without one, both UTF-16 orders are tried,
 * then the bytes are read as UTF-8 sequences, with ASCII and eight-bit text told apart by what
 * those hold. The same sequence decoder serves the conversion of a UTF-8 word to UTF-16. `goesOn`
 * says that text follows the sample, so a character cut at its end does not count against a kind.
 * There is no shared state: every result comes from the arguments alone.
 */
#include "text_kind.h"

#include <algorithm>

namespace {

// One UTF-8 sequence: its code point and length; a length of 0 where the bytes are not UTF-8.
// `cut` where the text ends inside a sequence whose bytes so far are valid.
struct Sequence {
  char32_t code;
  std::size_t length;
  bool cut;
};

constexpr Sequence NotUtf8{0, 0, false};

// The UTF-8 sequence at text[at]: no overlong form, no surrogate, nothing above U+10FFFF.
Sequence SequenceAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return {lead, 1, false};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return NotUtf8;  // a continuation byte, C0 and C1 (always overlong), F5 and above
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i == text.size()) {
      // The length covers the rest of the text, so a caller that steps by it ends its loop.
      return {0, text.size() - at, true};
    }
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80) {
      return NotUtf8;
    }
    // Six bits a byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // `least` refuses a value that a shorter form could hold: E0 9F BF gives 0x7FF, below 0x800. F4
  // 90 80 80 gives 0x110000, past the last code point.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return NotUtf8;
  }
  return {code, length, false};
}

// Shifts rather than a memory copy, so the result does not depend on the machine's own byte order.
// Any kind but Utf16Le is written high byte first.
void PutUnit(char16_t unit, TextKind kind, char* into) {
  const auto high = static_cast<char>(unit >> 8);
  const auto low = static_cast<char>(unit & 0xFF);
  into[0] = kind == TextKind::Utf16Le ? low : high;
  into[1] = kind == TextKind::Utf16Le ? high : low;
}

// The 16-bit unit at text[at], in the byte order of `order`.
char16_t UnitAt(std::string_view text, std::size_t at, TextKind order) {
  const auto first = static_cast<unsigned char>(text[at]);
  const auto second = static_cast<unsigned char>(text[at + 1]);
  return static_cast<char16_t>(order == TextKind::Utf16Le ? first | second << 8
                                                          : first << 8 | second);
}

constexpr bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The units below 0020 that text holds: tab, new-line, form feed and CR.
constexpr bool IsTextControl(char16_t unit) {
  return unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r';
}

// What the unit after a CR or a high surrogate must be; after any other, anything but a low
// surrogate.
enum class Follower { Any, NewLine, LowSurrogate };

Follower FollowerOf(char16_t unit) {
  if (unit == '\r') {
    return Follower::NewLine;
  }
  return IsHighSurrogate(unit) ? Follower::LowSurrogate : Follower::Any;
}

bool Follows(char16_t unit, Follower follower) {
  switch (follower) {
    case Follower::NewLine:
      return unit == '\n';
    case Follower::LowSurrogate:
      return IsLowSurrogate(unit);
    case Follower::Any:
      break;
  }
  return !IsLowSurrogate(unit);
}

}  // namespace

// The wrong order seldom passes, since a new-line is required: 61 00 0A 00 is 0061 000A in
// little-endian, but 6100 0A00 in big-endian, with no line end. An empty sample fails for the same
// reason.
bool LooksLikeUtf16(std::string_view sample, TextKind order, bool goesOn) {
  if (sample.size() % 2 != 0 && !goesOn) {
    return false;
  }
  bool lineEnd = false;
  Follower follower = Follower::Any;
  // An odd last byte, possible only with goesOn, is left unread.
  for (std::size_t at = 0; at + 1 < sample.size(); at += 2) {
    const char16_t unit = UnitAt(sample, at, order);
    // FFFE is the byte order mark read in the wrong order.
    if (!Follows(unit, follower) || unit == 0xFFFE || (unit < 0x20 && !IsTextControl(unit))) {
      return false;
    }
    lineEnd |= unit == '\n';
    follower = FollowerOf(unit);
  }
  // A CR or high surrogate as the last unit still waits for its follower, which may come only in
  // text past the sample.
  return lineEnd && (follower == Follower::Any || goesOn);
}

// Empty text is Ascii.
TextKind KindOfBytes(std::string_view text, bool goesOn) {
  bool beyondAscii = false;
  for (std::size_t at = 0; at < text.size();) {
    const Sequence sequence = SequenceAt(text, at);
    if (sequence.length == 0 || (sequence.cut && !goesOn)) {
      return TextKind::EightBit;
    }
    beyondAscii |= sequence.length > 1 || sequence.cut;
    at += sequence.length;
  }
  return beyondAscii ? TextKind::Utf8 : TextKind::Ascii;
}

TextKind KindOfText(std::string_view sample, bool goesOn) {
  if (sample.starts_with("\xFF\xFE")) {
    return TextKind::Utf16Le;
  }
  if (sample.starts_with("\xFE\xFF")) {
    return TextKind::Utf16Be;
  }
  if (sample.starts_with("\xEF\xBB\xBF")) {
    return TextKind::Utf8;
  }
  // Before the UTF-8 test, because 61 00 0A 00 is all bytes below 0x80 and would pass there as
  // Ascii. Little-endian wins where both orders fit.
  for (const TextKind order : {TextKind::Utf16Le, TextKind::Utf16Be}) {
    if (LooksLikeUtf16(sample, order, goesOn)) {
      return order;
    }
  }
  return KindOfBytes(sample, goesOn);
}

std::size_t MarkSize(std::string_view sample, TextKind kind) {
  switch (kind) {
    case TextKind::Utf16Le:
      return sample.starts_with("\xFF\xFE") ? 2 : 0;
    case TextKind::Utf16Be:
      return sample.starts_with("\xFE\xFF") ? 2 : 0;
    case TextKind::Utf8:
      return sample.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    case TextKind::Ascii:
    case TextKind::EightBit:
      break;
  }
  return 0;
}

bool StoreUtf16Units(const char16_t* units, std::size_t count, TextKind kind, char* into,
                     std::size_t capacity) {
  // Room for the closing zero unit is counted too: 3 units need 8 bytes. On failure nothing is
  // written.
  if ((count + 1) * 2 > capacity) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    PutUnit(units[i], kind, into + 2 * i);
  }
  PutUnit(0, kind, into + 2 * count);
  return true;
}

bool StoreUtf8AsUtf16(std::string_view word, TextKind kind, char* into, std::size_t capacity,
                      std::size_t& units) {
  std::array<char16_t, Utf16WordUnits + 2> converted{};  // room for a pair past the limit
  std::size_t count = 0;
  for (std::size_t at = 0; at < word.size();) {
    const Sequence sequence = SequenceAt(word, at);
    // Tested before the writes, so count is at most Utf16WordUnits below and a pair still ends
    // within the array.
    if (sequence.length == 0 || sequence.cut || count > Utf16WordUnits) {
      return false;
    }
    if (sequence.code < 0x10000) {
      converted[count++] = static_cast<char16_t>(sequence.code);
    } else {  // a surrogate pair
      // U+1F600 leaves 0xF600: its top bits 0x3D give D83D, its low ten 0x200 give DE00.
      const char32_t above = sequence.code - 0x10000;
      converted[count++] = static_cast<char16_t>(0xD800 + (above >> 10));
      converted[count++] = static_cast<char16_t>(0xDC00 + (above & 0x3FF));
    }
    at += sequence.length;
  }
  // Set once the whole word is converted, even if `into` then proves too small.
  units = count;
  return StoreUtf16Units(converted.data(), count, kind, into, capacity);
}
