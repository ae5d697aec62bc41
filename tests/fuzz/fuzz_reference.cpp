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
