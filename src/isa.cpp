#include "isa.h"

bool IsEmulated(Isa isa) {
#if SWAPTEXT_SIMDE && SWAPTEXT_X86
  return isa == Isa::Avx512Bw || isa == Isa::Avx512Vbmi;
#else
  static_cast<void>(isa);
  return false;
#endif
}

// Asked again at each call, a few reads of the runtime's processor data: a static would need a
// guard, which on Windows links the runtime's thread support into the program.
bool CanRun(Isa isa) {
  if (isa == Isa::Portable || IsEmulated(isa)) {
    return true;
  }
#if SWAPTEXT_X86
  // The processor data may be asked for before the runtime's own constructor has filled it in
  // (the tests list their levels as they start).
  __builtin_cpu_init();
  const bool avx512bw = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw");
  switch (isa) {
    case Isa::Sse2:
      return __builtin_cpu_supports("sse2");
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::Avx512Bw:
      return avx512bw;
    case Isa::Avx512Vbmi:
      return avx512bw && __builtin_cpu_supports("avx512vbmi");
    default:
      return false;
  }
#else
  return SWAPTEXT_NEON && isa == Isa::Neon;
#endif
}
