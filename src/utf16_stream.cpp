// The matcher for UTF-16 text: the plain one-pass rule on code units of two bytes, a unit at a
// time, in blocks of the same fixed size. Line ends are units like any other, kept as stored.
#include <algorithm>
#include <array>
#include <cstring>

#include "substitute_core.h"

namespace {

constexpr std::size_t UnitSize = 2;

// The bytes of a UTF-16 word up to its terminator, a unit of zero.
std::string_view Utf16TextOf(const WordBuffer& word) {
  std::size_t size = 0;
  while (size + UnitSize <= word.size() && (word[size] != '\0' || word[size + 1] != '\0')) {
    size += UnitSize;
  }
  return {word.data(), std::min(size, word.size())};
}

// (No substr below: it may throw, which would link the runtime's exception and thread support into
// the Windows program.)

// The output, gathered a block at a time. One unit's step adds at most a word and a unit.
using Utf16Pending = std::array<char, StreamBlockSize + 2 * WordCapacity>;
struct Utf16Output {
  std::FILE* file;
  Utf16Pending& bytes;
  std::size_t size;
  bool failed;
};

void Put(Utf16Output& out, std::string_view bytes) {
  std::memcpy(out.bytes.data() + out.size, bytes.data(), bytes.size());
  out.size += bytes.size();
}

void Flush(Utf16Output& out) {
  if (!out.failed && out.size > 0) {
    out.failed = std::fwrite(out.bytes.data(), 1, out.size, out.file) != out.size;
  }
  out.size = 0;
}

}  // namespace

StreamStatus SubstituteUtf16Stream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                                   const WordBuffer& ToReplace, const StreamChoices& choices) {
  // A block read, after room for a last odd byte of the one before.
  static std::array<char, UnitSize + StreamBlockSize> block;
  static Utf16Pending pending;
  const std::string_view find = Utf16TextOf(ToFind);
  const std::string_view replace = Utf16TextOf(ToReplace);
  Utf16Output out{output, pending, 0, false};
  if (!choices.mark.empty()) {
    Put(out, choices.mark);  // as stored, never matched
  }
  std::size_t MatchLength = 0;  // in bytes: two a unit
  std::size_t odd = 0;          // a byte of a unit cut by the block's end: 0 or 1
  for (TextReadState read{.read = choices.readInput, .ahead = choices.readAhead};
       !read.ended && !out.failed;) {
    const std::size_t size =
        odd + ReadText(input, block.data() + odd, StreamBlockSize, LineEnds::AsStored, {}, read);
    const std::size_t units = size - size % UnitSize;
    for (std::size_t at = 0; at < units; at += UnitSize) {
      const std::string_view unit(block.data() + at, UnitSize);
      if (!find.empty() && MatchLength == find.size()) {  // a whole match: the unit is only copied
        Put(out, replace);
        Put(out, unit);
        MatchLength = 0;
      } else if (!find.empty() && unit == std::string_view(find.data() + MatchLength, UnitSize)) {
        MatchLength += UnitSize;
        continue;
      } else {
        Put(out, std::string_view(find.data(), MatchLength));
        Put(out, unit);
        MatchLength = 0;
      }
      if (out.size >= StreamBlockSize) {
        Flush(out);
      }
    }
    odd = size - units;
    block[0] = block[units];
  }
  if (out.failed) {
    return StreamStatus::WriteFailed;
  }
  if (!ReadToTheEnd(input, choices)) {
    return StreamStatus::ReadFailed;
  }
  const bool whole = !find.empty() && MatchLength == find.size();
  Put(out, whole ? replace : std::string_view(find.data(), MatchLength));
  Put(out, std::string_view(block.data(), odd));  // a file of an odd size ends in half a unit
  Flush(out);
  return out.failed ? StreamStatus::WriteFailed : StreamStatus::Complete;
}
