#include "kernels.h"

#include <string_view>

#include "level_kernels.h"

// The widest level the build allows, by name (CMakeLists.txt).
#ifndef SWAPTEXT_WIDEST_ISA
#define SWAPTEXT_WIDEST_ISA "avx512vbmi"
#endif

namespace {

constexpr TakenScan NoTakenScans = {nullptr, nullptr, nullptr,
                                    ApartStartsIn32Windows(Isa::Portable), 0};

Kernels PortableKernels() {
  return {Isa::Portable,
          portable::StartScan,
          portable::RareStartScan,
          NoTakenScans,
          {portable::StartScan, portable::HasLoneNewLine, portable::ExpandNewLines}};
}

#if SWAPTEXT_X86
// The SSE2 level takes the taken walk with SSSE3's byte shuffle where the processor has it; the
// apart scan does not pay there (apart_scan.cpp), and it has no write of its own.
Kernels Sse2Kernels() {
  __builtin_cpu_init();  // the tests list their levels as they start, maybe before the runtime
  const bool byteShuffle = __builtin_cpu_supports("ssse3");
  return {Isa::Sse2,
          sse2::StartScan,
          sse2::RareStartScan,
          {byteShuffle ? ssse3::TakenWalk : sse2::TakenWalk, nullptr, nullptr,
           ApartStartsIn32Windows(Isa::Sse2), 0},
          {sse2::StartScan, sse2::HasLoneNewLine, portable::ExpandNewLines}};
}

Kernels Avx2Kernels() {
  return {Isa::Avx2,
          avx2::StartScan,
          avx2::RareStartScan,
          {avx2::TakenWalk, avx2::WriteTaken, avx2::ApartScan, ApartStartsIn32Windows(Isa::Avx2),
           BlendWriteMaxLength},
          {avx2::StartScan, avx2::HasLoneNewLine, avx2::ExpandNewLines}};
}

// The AVX-512 levels take the AVX2 apart scan and its threshold: their masked form took 1.13
// times its time (bench/README.md).
Kernels Avx512BwKernels() {
  Kernels kernels = Avx2Kernels();
  kernels.isa = Isa::Avx512Bw;
  kernels.taken.write = avx512::WriteTaken;
  kernels.taken.writeMaxLength = AnyLength;
  return kernels;
}

Kernels Avx512VbmiKernels() {
  Kernels kernels = Avx512BwKernels();
  kernels.isa = Isa::Avx512Vbmi;
  kernels.taken.find = avx512::TakenScan;
  return kernels;
}
#endif

#if SWAPTEXT_NEON
Kernels NeonKernels() {
  return {Isa::Neon,
          neon::StartScan,
          neon::RareStartScan,
          {neon::TakenWalk, nullptr, nullptr, ApartStartsIn32Windows(Isa::Neon), 0},
          {neon::StartScan, neon::HasLoneNewLine, portable::ExpandNewLines}};
}
#endif

// Every level of the build's processor family, narrowest first, before the cap.
KernelLevelTable FamilyLevels() {
  KernelLevelTable table{};
  const auto add = [&table](const Kernels& kernels) { table.rows[table.count++] = kernels; };
  add(PortableKernels());
#if SWAPTEXT_X86
  add(Sse2Kernels());
  add(Avx2Kernels());
  // Where size_t is narrower than a mask (32-bit x86), each of the AVX-512 kernels' mask steps
  // takes two registers and their masks reach the mask registers through memory: under Wine,
  // dense runs of a with aab took 2.8 times a plain copy's CPU time with the jump powers against
  // 2.1 with the walk, and 2.6 with the masked write against 2.1 with the blends.
  if constexpr (sizeof(std::size_t) >= sizeof(StartMask)) {
    add(Avx512BwKernels());
    add(Avx512VbmiKernels());
  }
#endif
#if SWAPTEXT_NEON
  add(NeonKernels());
#endif
  return table;
}

}  // namespace

KernelLevelTable KernelLevels() {
  KernelLevelTable table = FamilyLevels();
  const std::string_view widest = SWAPTEXT_WIDEST_ISA;
  for (std::size_t level = 0; level < table.count; ++level) {
    if (NameOf(table.rows[level].isa) == widest) {
      table.count = level + 1;
    }
  }
  return table;
}

Utf16Kernels Utf16KernelsOf(const Kernels& level) {
  [[maybe_unused]] const bool walks = level.taken.find != nullptr;  // no level has one on IBM Z
  switch (level.isa) {
#if SWAPTEXT_X86
    case Isa::Sse2:
      return {sse2::Utf16StartScan, sse2::Utf16RareStartScan,
              !walks                                 ? nullptr
              : level.taken.find == ssse3::TakenWalk ? ssse3::Utf16TakenWalk
                                                     : sse2::Utf16TakenWalk};
    case Isa::Avx2:
    case Isa::Avx512Bw:  // the AVX-512 levels take AVX2's, as for bytes
    case Isa::Avx512Vbmi:
      return {avx2::Utf16StartScan, avx2::Utf16RareStartScan,
              walks ? avx2::Utf16TakenWalk : nullptr};
#endif
#if SWAPTEXT_NEON
    case Isa::Neon:
      return {neon::Utf16StartScan, neon::Utf16RareStartScan,
              walks ? neon::Utf16TakenWalk : nullptr};
#endif
    default:
      return {portable::Utf16StartScan, nullptr, nullptr};
  }
}

Kernels WidestKernels() {
  Kernels widest = PortableKernels();
  for (const Kernels& kernels : KernelLevels()) {
    widest = CanRun(kernels.isa) ? kernels : widest;
  }
  return widest;
}
