// The table of kernels: for each level of isa.h that a build carries, the kernels the matcher and
// the line ends run there, built in one place (kernels.cpp) and chosen once a run.
//
// A new level is a row there, its name in isa.h, and one more compile of the kernels' sources
// (level_kernels.h).
#pragma once

#include <array>
#include <cstddef>

#include "isa.h"
#include "line_ends.h"
#include "start_scan.h"
#include "taken_scan.h"

// What one level runs. The matcher takes a copy for its run, less what its words do not allow
// (substitute.cpp).
struct Kernels {
  Isa isa;
  StartScanFunction* startScan;
  RareStartScanFunction* rareStartScan;  // the scan for a segment after one with no start
  TakenScan taken;                       // nullptrs where the level has none
  LineEndScans lineEnds;
};

// The levels this build carries, narrowest first: those of its processor family up to
// SWAPTEXT_WIDEST_ISA (CMakeLists.txt; a level of another family caps none), less those that do
// not pay in it (the AVX-512 levels in a 32-bit build, whose mask steps take two registers each:
// there the AVX2 forms are faster). Some rows hold a kernel of a level below, where theirs would
// not pay (bench/README.md).
constexpr std::size_t MostLevels = 5;
struct KernelLevelTable {
  std::array<Kernels, MostLevels> rows;
  std::size_t count;
  const Kernels* begin() const { return rows.data(); }
  const Kernels* end() const { return rows.data() + count; }
};
KernelLevelTable KernelLevels();

// The kernels on UTF-16 units of a row's level, from the byte kernels' sources at 16-bit lanes.
// Not fields of the row: the byte matcher keeps a copy of its row in its state, and a pointer
// more there took its copy path 3.5 % more time (the fields after it moved).
struct Utf16Kernels {
  StartScanFunction* startScan;
  RareStartScanFunction* rareStartScan;  // nullptr: no look cheaper than the scan (portable)
  TakenScanFunction* takenWalk;          // nullptr where the row has no walk; else AVX2's for
                                         // the AVX-512 rows, SSSE3's where the row's byte walk is
};
Utf16Kernels Utf16KernelsOf(const Kernels& level);

// Each of them alone, as the kernel tests take them.
inline StartScanFunction* Utf16StartScanOf(const Kernels& level) {
  return Utf16KernelsOf(level).startScan;
}
inline RareStartScanFunction* Utf16RareStartScanOf(const Kernels& level) {
  return Utf16KernelsOf(level).rareStartScan;
}
inline TakenScanFunction* Utf16TakenWalkOf(const Kernels& level) {
  return Utf16KernelsOf(level).takenWalk;
}

// The widest row of KernelLevels that this processor runs: the kernels of a run.
Kernels WidestKernels();
