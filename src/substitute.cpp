#include "substitute.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// On x86 the wide scans are built for their instruction sets whatever the build's baseline, and
// chosen when the processor runs them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SWAPTEXT_X86_SCANS 1
#include <immintrin.h>
#else
#define SWAPTEXT_X86_SCANS 0
#endif

namespace {

// Output is gathered in a block of its own and written a block at a time. Both blocks have
// slack past their end, so that the fast path can copy a whole window or a whole word with a
// fixed-size move before it checks for room again, and read a little past the bytes it uses.
constexpr std::size_t WindowSize = 64;
constexpr std::size_t SegmentWindows = 32;  // windows scanned in one go, before the matcher runs
constexpr std::size_t InputSlack = 4 * WindowSize;
// One window, after the check for room, may add an occurrence every two bytes, each up to a
// whole WordBuffer long, and its copies reach up to three windows on.
constexpr std::size_t OutputSlack = 4096;
static_assert(OutputSlack >= (WindowSize / 2 + 1) * WordCapacity + 3 * WindowSize);
using InputBlock = std::array<char, StreamBlockSize + InputSlack>;
using OutputBlock = std::array<char, StreamBlockSize + OutputSlack>;
using StartMasks = std::array<std::uint64_t, SegmentWindows>;

std::string_view WordOf(const WordBuffer& word) {
  const auto end = std::find(word.begin(), word.end(), '\0');
  return std::string_view(word.data(), static_cast<std::size_t>(end - word.begin()));
}

bool Write(std::FILE* output, std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

// Writes the first StreamBlockSize bytes of `pending` and moves the rest to its start. Writing
// whole blocks keeps every write at a block boundary of the file, which the system copies fastest.
bool FlushBlock(std::FILE* output, OutputBlock& pending, std::size_t& used) {
  const bool written = Write(output, std::string_view(pending.data(), StreamBlockSize));
  used -= StreamBlockSize;
  std::memmove(pending.data(), pending.data() + StreamBlockSize, used);
  return written;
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

// The possible starts of an occurrence in each of `windows` windows from `bytes`, as one mask per
// window, the lowest bit for its first byte. A possible occurrence that breaks off within its
// first three characters need not be looked at unless a first character of the word stands
// among the characters it takes: otherwise the matcher would take them, copy them and be Idle
// again, just as if it had not started. Past the word's end every character counts as going on
// with it, so a one-character word starts wherever its character stands.
using StartsFinder = void (*)(const char* bytes, std::size_t windows, std::string_view toFind,
                              StartMasks& masks);

void PortableStarts(const char* bytes, std::size_t windows, std::string_view toFind,
                    StartMasks& masks) {
  const std::size_t n = toFind.size();
  for (std::size_t k = 0; k < windows; ++k) {
    std::uint64_t possible = 0;
    for (std::size_t i = 0; i < WindowSize; ++i) {
      const char* c = bytes + k * WindowSize + i;
      const bool goesOn1 = n <= 1 || c[1] == toFind[1];
      const bool goesOn2 = n <= 2 || c[2] == toFind[2];
      const bool start =
          c[0] == toFind[0] && (c[1] == toFind[0] || (goesOn1 && (c[2] == toFind[0] || goesOn2)));
      possible |= std::uint64_t{start} << i;
    }
    masks[k] = possible;
  }
}

#if SWAPTEXT_X86_SCANS
// The same rule sixteen bytes at a time. (Intrinsics, as lambdas would not take the target.)
__attribute__((target("sse2"))) void Sse2Starts(const char* bytes, std::size_t windows,
                                                std::string_view toFind, StartMasks& masks) {
  const std::size_t n = toFind.size();
  const __m128i first = _mm_set1_epi8(toFind[0]);
  const __m128i second = _mm_set1_epi8(n > 1 ? toFind[1] : '\0');
  const __m128i third = _mm_set1_epi8(n > 2 ? toFind[2] : '\0');
  const __m128i pastSecond = n > 1 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  const __m128i pastThird = n > 2 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
  for (std::size_t k = 0; k < windows; ++k) {
    std::uint64_t possible = 0;
    for (std::size_t chunk = 0; chunk < WindowSize; chunk += 16) {
      const char* c = bytes + k * WindowSize + chunk;
      const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
      const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1));
      const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2));
      const __m128i goesOn1 = _mm_or_si128(_mm_cmpeq_epi8(c1, second), pastSecond);
      const __m128i goesOn2 = _mm_or_si128(_mm_cmpeq_epi8(c2, third), pastThird);
      const __m128i taken =
          _mm_or_si128(_mm_cmpeq_epi8(c1, first),
                       _mm_and_si128(goesOn1, _mm_or_si128(_mm_cmpeq_epi8(c2, first), goesOn2)));
      const __m128i start = _mm_and_si128(_mm_cmpeq_epi8(c0, first), taken);
      possible |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(start))} << chunk;
    }
    masks[k] = possible;
  }
}

// And thirty-two at a time.
__attribute__((target("avx2"))) void Avx2Starts(const char* bytes, std::size_t windows,
                                                std::string_view toFind, StartMasks& masks) {
  const std::size_t n = toFind.size();
  const __m256i first = _mm256_set1_epi8(toFind[0]);
  const __m256i second = _mm256_set1_epi8(n > 1 ? toFind[1] : '\0');
  const __m256i third = _mm256_set1_epi8(n > 2 ? toFind[2] : '\0');
  const __m256i pastSecond = n > 1 ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
  const __m256i pastThird = n > 2 ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
  for (std::size_t k = 0; k < windows; ++k) {
    std::uint64_t possible = 0;
    for (std::size_t chunk = 0; chunk < WindowSize; chunk += 32) {
      const char* c = bytes + k * WindowSize + chunk;
      const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
      const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 1));
      const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 2));
      const __m256i goesOn1 = _mm256_or_si256(_mm256_cmpeq_epi8(c1, second), pastSecond);
      const __m256i goesOn2 = _mm256_or_si256(_mm256_cmpeq_epi8(c2, third), pastThird);
      const __m256i taken = _mm256_or_si256(
          _mm256_cmpeq_epi8(c1, first),
          _mm256_and_si256(goesOn1, _mm256_or_si256(_mm256_cmpeq_epi8(c2, first), goesOn2)));
      const __m256i start = _mm256_and_si256(_mm256_cmpeq_epi8(c0, first), taken);
      possible |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(start))} << chunk;
    }
    masks[k] = possible;
  }
}
#endif

// The scan asked for, the widest one for Widest, or Portable where the processor lacks it.
StartsFinder FinderFor(StartScan scan) {
#if SWAPTEXT_X86_SCANS
  const bool widest = scan == StartScan::Widest;
  if ((widest || scan == StartScan::Avx2) && CanRun(StartScan::Avx2)) {
    return Avx2Starts;
  }
  if ((widest || scan == StartScan::Sse2) && CanRun(StartScan::Sse2)) {
    return Sse2Starts;
  }
#else
  static_cast<void>(scan);
#endif
  return PortableStarts;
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
                     const WordBuffer& ToReplace, std::size_t& MatchLength,
                     StartsFinder findStarts) {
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

  // The fast path, over windows past each of which lies the character that decides any
  // occurrence starting in it. The windows stand at fixed places, so that finding their possible
  // starts never waits on the matcher. A byte of the block that goes out as it came goes to
  // `shift` places past its own in `pending` (the sum wraps around when the output is behind).
  // Only whole matches move it; a broken one gives back the bytes it took, already in place.
  const std::size_t grows = toReplace.size() - wordLength;  // wraps around when it shrinks
  std::size_t shift = used - next;
  StartMasks masks;
  for (std::size_t segment = next; segment < size && size - segment > WindowSize + wordLength;
       segment += SegmentWindows * WindowSize) {
    const std::size_t windows =
        std::min(SegmentWindows, (size - segment - wordLength - 1) / WindowSize);
    findStarts(block.data() + segment, windows, toFind, masks);
    for (std::size_t k = 0; k < windows; ++k) {
      const std::size_t window = segment + k * WindowSize;
      if (next + shift >= StreamBlockSize) {
        used = next + shift;
        if (!FlushBlock(output, pending, used)) {
          return false;
        }
        shift = used - next;
      }
      // The window as it stands, from where the matcher is; occurrences are written over it.
      const std::size_t from = std::max(window, next);
      std::memcpy(pending.data() + (from + shift), block.data() + from, WindowSize);
      for (std::uint64_t starts = masks[k]; starts != 0; starts &= starts - 1) {
        const std::size_t start = window + static_cast<std::size_t>(std::countr_zero(starts));
        if (start < next) {  // taken in by the occurrence before
          continue;
        }
        // It takes `same` characters and the one after: the mismatch, or the character after a
        // whole match, which is copied as it is. The choices below are masks, not branches, as
        // whether a match is whole is hard for the processor to guess: the replacement always
        // goes in, and for a broken match the copy after it puts back the bytes as they came.
        const std::size_t same = CommonPrefix(block.data() + start, ToFind.data(), wordLength);
        const std::size_t whole = 0 - std::size_t{same == wordLength};
        std::memcpy(pending.data() + (start + shift), ToReplace.data(), WordCapacity);
        const std::size_t kept = start + (wordLength & whole);  // the first byte as it came
        shift += grows & whole;
        std::memcpy(pending.data() + (kept + shift), block.data() + kept, WindowSize);
        next = start + same + 1;
      }
      next = std::max(next, window + WindowSize);
    }
  }
  used = next + shift;

  // The careful path for the last bytes of the block, one character at a time.
  while (next < size) {
    if (used >= StreamBlockSize && !FlushBlock(output, pending, used)) {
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
  return used < StreamBlockSize || FlushBlock(output, pending, used);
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

bool CanRun(StartScan scan) {
  switch (scan) {
    case StartScan::Widest:
    case StartScan::Portable:
      return true;
#if SWAPTEXT_X86_SCANS
    case StartScan::Sse2:
      return __builtin_cpu_supports("sse2");
    case StartScan::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StartScan scan) {
  const std::string_view toFind = WordOf(ToFind);
  const std::string_view toReplace = WordOf(ToReplace);
  const StartsFinder findStarts = FinderFor(scan);
  alignas(WindowSize)
      InputBlock block{};  // zeroed once: the fast path may look past the bytes read
  alignas(WindowSize) OutputBlock pending;
  std::size_t used = 0;
  std::size_t MatchLength = 0;

  bool heldCarriageReturn = false;
  for (bool ended = false; !ended;) {
    const std::size_t got = ReadBlock(input, block, heldCarriageReturn, ended);
    const bool written = toFind.empty() ? Write(output, std::string_view(block.data(), got))
                                        : SubstituteBlock(block, got, output, pending, used, ToFind,
                                                          ToReplace, MatchLength, findStarts);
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
