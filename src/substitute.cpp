#include "substitute.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

std::string_view WordOf(const WordBuffer& word) {
  const auto end = std::find(word.begin(), word.end(), '\0');
  return std::string_view(word.data(), static_cast<std::size_t>(end - word.begin()));
}

bool Write(std::FILE* output, std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

// Runs the matcher over one block. MatchLength carries a partial (or whole) match from one
// block to the next; the characters it counts always equal the start of toFind, so a failed
// match writes back the word's prefix, and within a block the bytes themselves. Spans of
// unchanged bytes go out straight from the block. Returns false on a write error.
bool SubstituteBlock(std::string_view block, std::FILE* output, std::string_view toFind,
                     std::string_view toReplace, std::size_t& MatchLength) {
  const std::size_t wordLength = toFind.size();
  std::size_t next = 0;       // the next byte the matcher looks at
  std::size_t unwritten = 0;  // bytes before this one have been written

  if (MatchLength > 0) {
    while (MatchLength < wordLength && next < block.size() && block[next] == toFind[MatchLength]) {
      ++MatchLength;
      ++next;
    }
    if (next == block.size()) {
      return true;
    }
    const std::string_view Matched = toFind.substr(0, MatchLength);
    if (!Write(output, MatchLength == wordLength ? toReplace : Matched)) {
      return false;
    }
    MatchLength = 0;
    unwritten = next;
    ++next;  // the character after a match or a mismatch is copied, never compared
  }

  while (next < block.size()) {
    const void* hit = std::memchr(block.data() + next, toFind[0], block.size() - next);
    if (hit == nullptr) {
      break;
    }
    const std::size_t start =
        static_cast<std::size_t>(static_cast<const char*>(hit) - block.data());
    std::size_t matched = 1;
    std::size_t end = start + 1;
    while (matched < wordLength && end < block.size() && block[end] == toFind[matched]) {
      ++matched;
      ++end;
    }
    if (end == block.size()) {  // the block ends before the match is decided
      MatchLength = matched;
      return Write(output, block.substr(unwritten, start - unwritten));
    }
    if (matched == wordLength) {
      if (!Write(output, block.substr(unwritten, start - unwritten)) || !Write(output, toReplace)) {
        return false;
      }
      unwritten = end;
    }
    next = end + 1;  // block[end] is copied either way
  }
  return Write(output, block.substr(unwritten));
}

bool CopyBlock(std::string_view block, std::FILE* output) {
  return Write(output, block);
}

}  // namespace

StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace) {
  const std::string_view toFind = WordOf(ToFind);
  const std::string_view toReplace = WordOf(ToReplace);
  std::array<char, StreamBlockSize> block;
  std::size_t MatchLength = 0;

  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), input);
    const std::string_view bytes(block.data(), got);
    const bool written = toFind.empty()
                             ? CopyBlock(bytes, output)
                             : SubstituteBlock(bytes, output, toFind, toReplace, MatchLength);
    if (!written) {
      return StreamStatus::WriteFailed;
    }
    if (got < block.size()) {  // fread comes back short only at end of input or on an error
      break;
    }
  }
  if (std::ferror(input)) {
    return StreamStatus::ReadFailed;
  }
  const std::string_view pending =
      MatchLength == toFind.size() ? toReplace : toFind.substr(0, MatchLength);
  return MatchLength > 0 && !Write(output, pending) ? StreamStatus::WriteFailed
                                                    : StreamStatus::Complete;
}
