#include "substitute.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Output is gathered in a block of its own and written a block at a time. Both blocks have
// slack past their end, so that the scan can copy a whole window or a whole word with a
// fixed-size move before it checks for room again, and read a little past the bytes it uses.
constexpr std::size_t ChunkSize = 16;
constexpr std::size_t WindowSize = 64;
constexpr std::size_t Slack = 4 * WindowSize;
using InputBlock = std::array<char, StreamBlockSize + Slack>;
using OutputBlock = std::array<char, StreamBlockSize + Slack>;

std::string_view WordOf(const WordBuffer& word) {
  const auto end = std::find(word.begin(), word.end(), '\0');
  return std::string_view(word.data(), static_cast<std::size_t>(end - word.begin()));
}

bool Write(std::FILE* output, std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

bool Flush(std::FILE* output, const OutputBlock& pending, std::size_t& used) {
  const bool written = Write(output, std::string_view(pending.data(), used));
  used = 0;
  return written;
}

void Append(OutputBlock& pending, std::size_t& used, std::string_view bytes) {
  std::memcpy(pending.data() + used, bytes.data(), bytes.size());
  used += bytes.size();
}

// What the matcher writes for the characters it holds: the replacement after a whole match, the
// held characters (Matched, always the start of toFind) otherwise.
std::string_view HeldOutput(std::string_view toFind, std::string_view toReplace,
                            std::size_t MatchLength) {
  return MatchLength == toFind.size() ? toReplace : toFind.substr(0, MatchLength);
}

std::uint64_t Load64(const char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A mask of the places where an occurrence may start among the WindowSize bytes at `bytes`,
// the lowest bit for the first byte. A possible occurrence that breaks off within its first
// three characters need not be looked at unless a first character of the word stands among the
// characters it takes: otherwise the matcher would take them, copy them and be Idle again, just
// as if it had not started. A one-character word matches wherever its character stands.
std::uint64_t PossibleStarts(const char* bytes, std::string_view toFind) {
  const std::size_t wordLength = toFind.size();
  std::uint64_t possible = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i first = _mm_set1_epi8(toFind[0]);
  const __m128i second = wordLength > 1 ? _mm_set1_epi8(toFind[1]) : ones;
  const __m128i third = wordLength > 2 ? _mm_set1_epi8(toFind[2]) : ones;
  for (std::size_t chunk = 0; chunk < WindowSize; chunk += ChunkSize) {
    const auto at = [&](std::size_t offset) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + chunk + offset));
    };
    const auto is = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); };
    const __m128i next = at(1);
    const __m128i afterNext = at(2);
    // Past the word's end, every character counts as going on with it.
    const __m128i goesOn2 = wordLength > 2 ? is(afterNext, third) : ones;
    const __m128i goesOn1 = wordLength > 1 ? is(next, second) : ones;
    const __m128i taken = _mm_or_si128(
        is(next, first), _mm_and_si128(goesOn1, _mm_or_si128(is(afterNext, first), goesOn2)));
    const __m128i starts = _mm_and_si128(is(at(0), first), taken);
    possible |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(starts))} << chunk;
  }
#else
  for (std::size_t i = 0; i < WindowSize; ++i) {
    const char* c = bytes + i;
    const bool goesOn2 = wordLength <= 2 || c[2] == toFind[2];
    const bool goesOn1 = wordLength <= 1 || c[1] == toFind[1];
    const bool start =
        c[0] == toFind[0] && (c[1] == toFind[0] || (goesOn1 && (c[2] == toFind[0] || goesOn2)));
    possible |= std::uint64_t{start} << i;
  }
#endif
  return possible;
}

// How many bytes at `bytes` equal the start of `word` (padded to a whole number of 8-byte
// pieces), up to wordLength: the first differing byte is the lowest one of the difference on a
// little-endian machine.
std::size_t CommonPrefix(const char* bytes, const char* word, std::size_t wordLength) {
  std::size_t same = 0;
  for (; same < wordLength; same += 8) {
    const std::uint64_t difference = Load64(bytes + same) ^ Load64(word + same);
    if (difference != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        same += static_cast<std::size_t>(std::countr_zero(difference)) / 8;
      } else {
        while (bytes[same] == word[same]) {
          ++same;
        }
      }
      break;
    }
  }
  return std::min(same, wordLength);
}

// Runs the matcher over one block, gathering the output in `pending`.
//
// MatchLength counts the characters of a possible occurrence held so far. They always equal the
// start of toFind, so the held characters (Matched) need no copy of their own, and a failed
// match gives back exactly the bytes it took. A match still open at the end of the block carries
// over in MatchLength. Returns false on a write error.
bool SubstituteBlock(const InputBlock& in, std::size_t size, std::FILE* output,
                     OutputBlock& pending, std::size_t& used, const WordBuffer& ToFind,
                     const WordBuffer& ToReplace, std::size_t& MatchLength) {
  const std::string_view block(in.data(), size);
  const std::string_view toFind = WordOf(ToFind);
  const std::string_view toReplace = WordOf(ToReplace);
  const std::size_t wordLength = toFind.size();
  std::size_t next = 0;  // the next byte of the block the matcher reads

  if (MatchLength > 0) {  // Partial or Whole, carried from the previous block
    while (MatchLength < wordLength && next < size && block[next] == toFind[MatchLength]) {
      ++MatchLength;
      ++next;
    }
    if (next == size) {
      return true;
    }
    Append(pending, used, HeldOutput(toFind, toReplace, MatchLength));
    pending[used++] = block[next++];  // copied, never compared
    MatchLength = 0;
  }

  // The fast path, a window at a time, while past any occurrence that starts in the window lies
  // the character that decides it. Each (re)copy puts the next WindowSize bytes from `next` in
  // `pending` at `used`; they stand as copied unless a possible occurrence comes first.
  while (size - next > WindowSize + wordLength) {
    if (used >= StreamBlockSize && !Flush(output, pending, used)) {
      return false;
    }
    const std::size_t window = next;
    std::memcpy(pending.data() + used, block.data() + next, WindowSize);
    // The loop runs over the mask alone, so that the processor knows early how many times; a
    // possible start that an earlier occurrence took in is passed over.
    for (std::uint64_t starts = PossibleStarts(block.data() + window, toFind); starts != 0;
         starts &= starts - 1) {
      const std::size_t start = window + static_cast<std::size_t>(std::countr_zero(starts));
      if (start < next) {
        continue;
      }
      used += start - next;
      // It takes `same` characters and the one after: the mismatch, or the character after a
      // whole match, which is copied as it is.
      const std::size_t same = CommonPrefix(block.data() + start, ToFind.data(), wordLength);
      const bool whole = same == wordLength;
      std::memcpy(pending.data() + used, whole ? ToReplace.data() : block.data() + start,
                  WordCapacity);
      used += whole ? toReplace.size() : same + 1;
      pending[used] = block[start + same];
      used += whole ? 1 : 0;
      next = start + same + 1;
      if (used >= StreamBlockSize && !Flush(output, pending, used)) {
        return false;
      }
      std::memcpy(pending.data() + used, block.data() + next, WindowSize);
    }
    const std::size_t windowEnd = std::max(next, window + WindowSize);
    used += windowEnd - next;
    next = windowEnd;
  }

  // The careful path for the last bytes of the block, one character at a time.
  while (next < size) {
    if (used >= StreamBlockSize && !Flush(output, pending, used)) {
      return false;
    }
    if (block[next] != toFind[0]) {
      pending[used++] = block[next++];
      continue;
    }
    const std::size_t start = next;
    std::size_t matched = 1;
    std::size_t end = start + 1;
    while (matched < wordLength && end < size && block[end] == toFind[matched]) {
      ++matched;
      ++end;
    }
    if (end == size) {  // undecided until the next block
      MatchLength = matched;
      break;
    }
    if (matched == wordLength) {  // Whole: the replacement, then the next character as it is
      Append(pending, used, toReplace);
      pending[used++] = block[end];
    } else {  // Partial, broken: the held characters and the mismatch go out as they came
      Append(pending, used, block.substr(start, end + 1 - start));
    }
    next = end + 1;
  }
  return used < StreamBlockSize || Flush(output, pending, used);
}

#ifdef _WIN32
constexpr bool InputLineEndsAreCrLf = true;
#else
constexpr bool InputLineEndsAreCrLf = false;
#endif

// Reads the next block. On Windows the input comes in binary, and this turns its CR LF line ends
// into new-lines as the runtime's text mode would, but without text mode's stop at the first
// Ctrl-Z byte, which would silently lose the rest of the file. A CR that ends a block may be the
// first half of a CR LF, so it is held back for the next block.
std::size_t ReadBlock(std::FILE* input, InputBlock& block, bool& heldCarriageReturn, bool& ended) {
  std::size_t start = 0;
  if (heldCarriageReturn) {
    block[start++] = '\r';
    heldCarriageReturn = false;
  }
  const std::size_t wanted = StreamBlockSize - start;
  const std::size_t got = start + std::fread(block.data() + start, 1, wanted, input);
  ended = got - start < wanted;  // fread comes back short only at end of input or on an error
  if constexpr (!InputLineEndsAreCrLf) {
    return got;
  }
  // Bytes before the first CR stay where they are.
  const void* firstCarriageReturn = std::memchr(block.data(), '\r', got);
  std::size_t kept =
      firstCarriageReturn == nullptr
          ? got
          : static_cast<std::size_t>(static_cast<const char*>(firstCarriageReturn) - block.data());
  for (std::size_t i = kept; i < got; ++i) {
    if (block[i] != '\r' || i + 1 == got || block[i + 1] != '\n') {
      block[kept++] = block[i];
    }
  }
  if (kept > 0 && block[kept - 1] == '\r' && !ended) {
    heldCarriageReturn = true;
    --kept;
  }
  return kept;
}

}  // namespace

StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace) {
  const std::string_view toFind = WordOf(ToFind);
  const std::string_view toReplace = WordOf(ToReplace);
  InputBlock block{};  // zeroed once: the fast path may look past the bytes read
  OutputBlock pending;
  std::size_t used = 0;
  std::size_t MatchLength = 0;

  bool heldCarriageReturn = false;
  for (bool ended = false; !ended;) {
    const std::size_t got = ReadBlock(input, block, heldCarriageReturn, ended);
    const bool written = toFind.empty() ? Write(output, std::string_view(block.data(), got))
                                        : SubstituteBlock(block, got, output, pending, used, ToFind,
                                                          ToReplace, MatchLength);
    if (!written) {
      return StreamStatus::WriteFailed;
    }
  }
  // A short read that is not the end of the file is a failure too, whether or not the runtime
  // raised the stream's error flag for it.
  if (std::ferror(input) || !std::feof(input)) {
    return StreamStatus::ReadFailed;
  }
  if (MatchLength > 0) {  // the input ended in the middle of, or right after, an occurrence
    Append(pending, used, HeldOutput(toFind, toReplace, MatchLength));
  }
  return Flush(output, pending, used) ? StreamStatus::Complete : StreamStatus::WriteFailed;
}
