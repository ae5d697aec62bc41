// Holds SubstituteStream, with each set of kernels this processor runs, against the plain matcher
// on big texts, of up to 8 of the tool's blocks (4 MiB): the vector kernels take whole segments of
// big blocks, which inputs as short as a fuzzer grows never make. The fuzz data describes the
// text: a pattern repeated to a length, with a few bytes changed.
//
// Layout of the data:
//   byte 0      the kind of text: 0 bytes as stored, 1 CR LF read as a new-line and a new-line
//               written as CR LF, 2 UTF-16 (units of two bytes as stored); any other is taken
//               as nothing
//   byte 1      the word's length, 1 + (byte % 39), in UTF-16 units 1 + (byte % 19)
//   byte 2      the replacement's length, byte % 40, in UTF-16 units byte % 20
//   bytes 3-5   the text's length, little-endian, modulo MaxTextSize + 1
//   byte 6      the pattern's length, 1 + byte
//   then        the word, the replacement, the pattern, and changes of 4 bytes each to the text
//               repeated from the pattern: a place (3 bytes, little-endian, modulo the length)
//               and the byte put there.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "substitute.h"

namespace {

constexpr std::size_t HeaderSize = 7;
constexpr std::size_t ChangeSize = 4;
constexpr std::size_t MaxTextSize = 8 * StreamBlockSize;

std::size_t ThreeBytes(const std::uint8_t* at) {
  return at[0] | std::size_t{at[1]} << 8 | std::size_t{at[2]} << 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HeaderSize || data[0] > 2) {
    return 0;
  }
  const bool utf16 = data[0] == 2;
  const LineEnds lineEnds = data[0] == 1 ? LineEnds::CrLfAsNewLine : LineEnds::AsStored;
  const std::size_t unit = utf16 ? 2 : 1;  // bytes a character
  const std::size_t findLength = unit * (1 + data[1] % (WordCapacity / unit - 1));
  const std::size_t replaceLength = unit * (data[2] % (WordCapacity / unit));
  const std::size_t textSize = ThreeBytes(data + 3) % (MaxTextSize + 1);
  const std::size_t patternLength = 1 + std::size_t{data[6]};
  std::string_view rest(reinterpret_cast<const char*>(data) + HeaderSize, size - HeaderSize);
  if (rest.size() < findLength + replaceLength + patternLength) {
    return 0;
  }
  const WordBuffer ToFind = utf16 ? Utf16WordFrom(rest.substr(0, findLength))
                                 : WordFrom(rest.substr(0, findLength));
  const WordBuffer ToReplace = utf16 ? Utf16WordFrom(rest.substr(findLength, replaceLength))
                                     : WordFrom(rest.substr(findLength, replaceLength));
  const std::string_view pattern = rest.substr(findLength + replaceLength, patternLength);
  rest.remove_prefix(findLength + replaceLength + patternLength);

  std::string text(pattern.substr(0, textSize));
  text.reserve(textSize);
  while (text.size() < textSize) {  // doubles, as a copy of what stands
    text.append(text, 0, std::min(text.size(), textSize - text.size()));
  }
  for (; rest.size() >= ChangeSize && textSize > 0; rest.remove_prefix(ChangeSize)) {
    text[ThreeBytes(reinterpret_cast<const std::uint8_t*>(rest.data())) % textSize] = rest[3];
  }
  if (utf16) {
    HoldEachKernelSet(text, ToFind, ToReplace, lineEnds,
                      ReferenceUtf16Output(text, ToFind, ToReplace), true);
    return 0;
  }
  HoldEachKernelSet(text, ToFind, ToReplace, lineEnds,
                    ReferenceOutput(text, std::string_view(ToFind.data(), findLength),
                                    std::string_view(ToReplace.data()), lineEnds));
  return 0;
}
