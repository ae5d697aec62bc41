// The test for a lone new-line (portable::HasLoneNewLine a byte at a time) over the vector
// layer, compiled once per level (vectors.h), in its namespace.
namespace SWAPTEXT_LEVEL {

// Past the first byte: each vector's new-lines, less those whose byte before (one load back) is
// a CR, gather in one register, which is looked at once every 256 bytes, so that text with CR LF
// line ends costs two loads, two compares and two logic steps a vector and no branch, and text
// with lone new-lines stops at the first few.
SWAPTEXT_KERNEL bool HasLoneNewLine(const char* bytes, std::size_t size, bool afterCarriageReturn) {
  if (size == 0 || (bytes[0] == '\n' && !afterCarriageReturn)) {
    return size != 0;
  }
  const Bytes newLine = Splat('\n');
  const Bytes carriageReturn = Splat('\r');
  std::size_t at = 1;
  while (size - at >= 256) {
    Bytes lone{};
    for (const std::size_t end = at + 256; at < end; at += Width) {
      lone = Or(lone, AndNot(Equal(Load(bytes + at - 1), carriageReturn),
                             Equal(Load(bytes + at), newLine)));
    }
    if (Any(lone)) {
      return true;
    }
  }
  return portable::HasLoneNewLine(bytes + at, size - at, bytes[at - 1] == '\r');
}

}  // namespace SWAPTEXT_LEVEL
