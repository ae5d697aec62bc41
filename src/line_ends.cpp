#include "line_ends.h"

#include <cstring>

namespace {

// Turns each CR LF of bytes[0, size) into one new-line, in place, and returns the new size.
std::size_t FoldCrLf(char* bytes, std::size_t size) {
  // Bytes before the first CR stay where they are.
  const void* firstCarriageReturn = std::memchr(bytes, '\r', size);
  if (firstCarriageReturn == nullptr) {
    return size;
  }
  std::size_t kept =
      static_cast<std::size_t>(static_cast<const char*>(firstCarriageReturn) - bytes);
  for (std::size_t i = kept; i < size; ++i) {
    if (bytes[i] != '\r' || i + 1 == size || bytes[i + 1] != '\n') {
      bytes[kept++] = bytes[i];
    }
  }
  return kept;
}

}  // namespace

std::size_t ReadText(std::FILE* input, char* into, std::size_t wanted, LineEnds lineEnds,
                     TextReadState& state) {
  std::size_t start = 0;
  if (state.heldCarriageReturn) {
    into[start++] = '\r';
    state.heldCarriageReturn = false;
  }
  const std::size_t asked = wanted - start;
  const std::size_t got = start + std::fread(into + start, 1, asked, input);
  state.ended = got - start < asked;  // fread comes back short only at the end or on an error
  if (lineEnds == LineEnds::AsStored) {
    return got;
  }
  std::size_t kept = FoldCrLf(into, got);
  if (kept > 0 && into[kept - 1] == '\r' && !state.ended) {
    state.heldCarriageReturn = true;
    --kept;
  }
  return kept;
}
