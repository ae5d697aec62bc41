// Holds SubstituteStream, with each set of kernels this processor runs (the levels of isa.h and
// the kernels' models), against the plain matcher on words and inputs taken from the fuzz data.
//
// Layout of the data: the word's length (its top bit: UTF-16 text, lengths in code units), the
// replacement's length (its top bit: Windows line ends, CR LF read as a new-line and a new-line
// written as CR LF), the word, the replacement, then the input. It is built twice
// (tests/CMakeLists.txt): with small blocks, so that most inputs cross several block edges, and
// with the tool's own, for whole segments of windows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "kernel_models.h"
#include "reference_substitute.h"
#include "substitute.h"
#include "text_kind.h"

namespace {

// UTF-16 text, as code units of two bytes in the order stored (the matcher compares them as
// stored), and a last odd byte: held against the plain matcher on those units.
int CheckUtf16(std::uint8_t lengths0, std::uint8_t lengths1, std::string_view rest) {
  const std::size_t findUnits = 1 + lengths0 % Utf16WordUnits;
  const std::size_t replaceUnits = lengths1 % (Utf16WordUnits + 1);
  if (rest.size() < 2 * (findUnits + replaceUnits)) {
    return 0;
  }
  const WordBuffer ToFind = Utf16WordFrom(rest.substr(0, 2 * findUnits));
  const WordBuffer ToReplace = Utf16WordFrom(rest.substr(2 * findUnits, 2 * replaceUnits));
  const std::string input(rest.substr(2 * (findUnits + replaceUnits)));
  HoldEachKernelSet(input, ToFind, ToReplace, LineEnds::AsStored,
                    ReferenceUtf16Output(input, ToFind, ToReplace), true);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  if ((data[0] & 0x80) != 0) {
    return CheckUtf16(data[0] & 0x7F, data[1], {reinterpret_cast<const char*>(data) + 2, size - 2});
  }
  const std::size_t findLength = 1 + data[0] % (WordCapacity - 1);
  const std::size_t replaceLength = (data[1] & 0x7F) % WordCapacity;
  const LineEnds lineEnds = (data[1] & 0x80) != 0 ? LineEnds::CrLfAsNewLine : LineEnds::AsStored;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (rest.size() < findLength + replaceLength) {
    return 0;
  }
  const WordBuffer ToFind = WordFrom(rest.substr(0, findLength));
  const WordBuffer ToReplace = WordFrom(rest.substr(findLength, replaceLength));
  rest.remove_prefix(findLength + replaceLength);

  const std::string input(rest);

  const std::string_view find(ToFind.data(), findLength);
  const std::string_view replace(ToReplace.data());
  HoldEachKernelSet(input, ToFind, ToReplace, lineEnds,
                    ReferenceOutput(input, find, replace, lineEnds));
  return 0;
}
