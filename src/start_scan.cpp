#include "start_scan.h"

#include <cstdint>
#include <cstring>

#include "level_kernels.h"

namespace portable {

// The rule, one byte at a time. On a 64-byte line: where the linker put it, its loop took up to
// 1.6 times its time (bench/README.md).
__attribute__((aligned(64))) void StartScan(const char* bytes, std::size_t windows,
                                            std::string_view ToFind, StartMasks& masks) {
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

// A UTF-16 unit as stored, its two bytes as one value in the processor's order.
std::uint16_t UnitAt(const char* at) {
  std::uint16_t unit = 0;
  std::memcpy(&unit, at, sizeof unit);
  return unit;
}

// The rule on units, one at a time. Only a first unit of ToFind takes the rule's further looks,
// so the loop is one compare a unit where it is rare.
void Utf16StartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                    StartMasks& masks) {
  const std::size_t length = ToFind.size() / 2;
  const std::uint16_t first = UnitAt(ToFind.data());
  const std::uint16_t second = length > 1 ? UnitAt(ToFind.data() + 2) : 0;
  const std::uint16_t third = length > 2 ? UnitAt(ToFind.data() + 4) : 0;
  for (std::size_t k = 0; k < windows; ++k) {
    StartMask possible = 0;
    for (std::size_t i = 0; i < WindowSize / 2; ++i) {
      const char* unit = bytes + k * WindowSize + 2 * i;
      if (UnitAt(unit) != first) {
        continue;
      }
      const std::uint16_t next = UnitAt(unit + 2);
      const std::uint16_t after = UnitAt(unit + 4);
      const bool goesOn1 = length <= 1 || next == second;
      const bool goesOn2 = length <= 2 || after == third;
      possible |= StartMask{next == first || (goesOn1 && (after == first || goesOn2))} << i;
    }
    masks[k] = possible;
  }
}

}  // namespace portable
