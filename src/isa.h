// The processor's instruction sets that the matcher's kernels are written for: one choice a run,
// made here, and each kernel gated on the level it uses.
#pragma once

#include <array>
#include <string_view>

// Each level holds the ones before it:
//   Portable    plain C++, every processor: the plain start scan;
//   Sse2        the SSE2 start scan, taken walk and test for a lone new-line;
//   Avx2        the AVX2 start scan, taken walk, apart scan, write by blends, and line-end
//               kernels (a lone new-line, the expansion into CR LF);
//   Avx512Bw    AVX-512 F and BW beside AVX2: the masked write (taken_scan.h);
//   Avx512Vbmi  AVX-512 VBMI as well, whose byte permutation the taken scan's jump powers need.
enum class Isa { Portable, Sse2, Avx2, Avx512Bw, Avx512Vbmi };

// Every level with the name that tests and logs give it, narrowest first.
struct IsaName {
  Isa isa;
  std::string_view name;
};
constexpr std::array<IsaName, 5> Isas = {{{Isa::Portable, "portable"},
                                          {Isa::Sse2, "sse2"},
                                          {Isa::Avx2, "avx2"},
                                          {Isa::Avx512Bw, "avx512bw"},
                                          {Isa::Avx512Vbmi, "avx512vbmi"}}};

constexpr std::string_view NameOf(Isa isa) {
  return Isas[static_cast<std::size_t>(isa)].name;
}
static_assert(Isas[static_cast<std::size_t>(Isa::Avx512Vbmi)].isa == Isa::Avx512Vbmi);

// Whether this build and this processor run the kernels of a level.
bool CanRun(Isa isa);

// Whether the build allows a level: those up to SWAPTEXT_WIDEST_ISA (CMakeLists.txt), which caps
// them for measurement.
bool AllowedByBuild(Isa isa);

// Whether this build carries a level's kernels out in portable code, on any processor: the
// AVX-512 levels in a build for tests with SWAPTEXT_SIMDE (SIMDe's emulation).
bool IsEmulated(Isa isa);

// The widest level this build and this processor run.
Isa WidestIsa();

// Whether a kernel written for `needs` runs where `chosen` is the level asked for.
constexpr bool Allows(Isa chosen, Isa needs) {
  return static_cast<int>(needs) <= static_cast<int>(chosen);
}
