// Holds SubstituteStream, with each set of kernels this processor runs (the levels of isa.h and
// the kernels' models), against the plain matcher on words and inputs taken from the fuzz data.
//
// Layout of the data: the word's length, the replacement's length (its top bit: Windows line
// ends, CR LF read as a new-line and a new-line written as CR LF), the word, the replacement,
// then the input. It is built twice (tests/CMakeLists.txt): with small blocks, so that most
// inputs cross several block edges, and with the tool's own, for whole segments of windows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_models.h"
#include "reference_substitute.h"
#include "substitute.h"

namespace {

WordBuffer WordFrom(std::string_view text) {
  WordBuffer word{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    word[i] = text[i] == '\0' ? '\x01' : text[i];  // a word holds no NUL
  }
  return word;
}

std::string Substitute(const std::string& input, const WordBuffer& ToFind,
                       const WordBuffer& ToReplace, StreamChoices choices) {
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  char* written = nullptr;
  std::size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  if (input.empty()) {  // fmemopen refuses an empty buffer
    in = std::tmpfile();
  }
  if (in == nullptr || out == nullptr ||
      SubstituteStream(in, out, ToFind, ToReplace, choices) != StreamStatus::Complete) {
    std::abort();
  }
  std::fclose(in);
  std::fclose(out);
  std::string result(written, writtenSize);
  std::free(written);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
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
  const std::string want =
      lineEnds == LineEnds::AsStored
          ? ReferenceSubstitute(input, find, replace)
          : ReferenceExpandNewLines(ReferenceSubstitute(ReferenceFoldCrLf(input), find, replace));
  static const std::vector<KernelSet> kernelSets = AllKernelSets();
  for (const KernelSet& kernels : kernelSets) {
    if (!CanRun(kernels)) {
      continue;
    }
    const std::string got =
        Substitute(input, ToFind, ToReplace,
                   {.lineEnds = lineEnds, .isa = kernels.isa, .takenScans = kernels.takenScans});
    if (got != want) {
      const std::size_t at = static_cast<std::size_t>(
          std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
      std::fprintf(stderr,
                   "mismatch the %s kernels: got %zu bytes, want %zu, first difference at %zu\n",
                   kernels.name.c_str(), got.size(), want.size(), at);
      std::abort();
    }
  }
  return 0;
}
