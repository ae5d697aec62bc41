// The plain matcher for the fuzz targets, in a file of its own: built without libFuzzer's tracing
// of compares (tests/CMakeLists.txt), which took half of the big-text target's time on its loop
// over every byte and told the fuzzer nothing the matcher's own compares do not.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reference_substitute.h"

std::string ReferenceOutput(std::string_view input, std::string_view find, std::string_view replace,
                            LineEnds lineEnds) {
  return lineEnds == LineEnds::AsStored
             ? ReferenceSubstitute(input, find, replace)
             : ReferenceExpandNewLines(ReferenceSubstitute(ReferenceFoldCrLf(input), find, replace));
}

namespace {

std::u16string UnitsOf(std::string_view bytes) {
  std::u16string units;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                   static_cast<unsigned char>(bytes[at + 1]) << 8);
  }
  return units;
}

std::u16string WordUnitsOf(const WordBuffer& word) {
  const std::u16string units = UnitsOf({word.data(), word.size()});
  return units.substr(0, units.find(u'\0'));
}

}  // namespace

std::string ReferenceUtf16Output(std::string_view input, const WordBuffer& ToFind,
                                 const WordBuffer& ToReplace) {
  const std::u16string units =
      ReferenceSubstituteText<char16_t>(UnitsOf(input), WordUnitsOf(ToFind), WordUnitsOf(ToReplace));
  std::string output;
  for (const char16_t unit : units) {
    output += static_cast<char>(unit & 0xFF);
    output += static_cast<char>(unit >> 8);
  }
  if (input.size() % 2 != 0) {
    output += input.back();
  }
  return output;
}
