#include "start_scan.h"

#include "level_kernels.h"

namespace portable {

// The rule, one byte at a time.
void StartScan(const char* bytes, std::size_t windows, std::string_view ToFind, StartMasks& masks) {
  const std::size_t length = ToFind.size();
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask possible = 0;
    for (std::size_t i = 0; i < WindowSize; ++i) {
      const char* c = bytes + k * WindowSize + i;
      const bool goesOn1 = length <= 1 || c[1] == ToFind[1];
      const bool goesOn2 = length <= 2 || c[2] == ToFind[2];
      const bool start =
          c[0] == ToFind[0] && (c[1] == ToFind[0] || (goesOn1 && (c[2] == ToFind[0] || goesOn2)));
      possible |= StartMask{start} << i;
    }
    masks[k] = possible;
  }
}

// The portable level has no cheaper look: its scan serves, and the look never does.
bool RareStartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                   StartMasks& masks) {
  StartScan(bytes, windows, ToFind, masks);
  return false;
}

}  // namespace portable
