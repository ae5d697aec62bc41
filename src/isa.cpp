#include "isa.h"

bool IsEmulated(Isa isa) {
#if SWAPTEXT_SIMDE && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return isa == Isa::Avx512Bw || isa == Isa::Avx512Vbmi;
#else
  static_cast<void>(isa);
  return false;
#endif
}

// The widest level the build allows (SWAPTEXT_WIDEST_ISA), as its place in Isas.
#ifndef SWAPTEXT_WIDEST_ISA
#define SWAPTEXT_WIDEST_ISA 4
#endif
static_assert(SWAPTEXT_WIDEST_ISA >= 0 &&
              static_cast<std::size_t>(SWAPTEXT_WIDEST_ISA) < Isas.size());

bool AllowedByBuild(Isa isa) {
  return static_cast<int>(isa) <= SWAPTEXT_WIDEST_ISA;
}

bool CanRun(Isa isa) {
  if (!AllowedByBuild(isa)) {
    return false;
  }
  if (IsEmulated(isa)) {
    return true;
  }
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  const bool avx512bw = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw");
  switch (isa) {
    case Isa::Portable:
      return true;
    case Isa::Sse2:
      return __builtin_cpu_supports("sse2");
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::Avx512Bw:
      return avx512bw;
    case Isa::Avx512Vbmi:
      return avx512bw && __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#else
  return isa == Isa::Portable;
#endif
}

// Asked again at each call, a few reads of the runtime's processor data: a static would need a
// guard, which on Windows links the runtime's thread support into the program.
Isa WidestIsa() {
  Isa widest = Isa::Portable;
  for (const IsaName& level : Isas) {
    widest = CanRun(level.isa) ? level.isa : widest;
  }
  return widest;
}
