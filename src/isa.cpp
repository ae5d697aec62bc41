#include "isa.h"

bool CanRun(Isa isa) {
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

Isa WidestIsa() {
  static const Isa widest = [] {
    Isa found = Isa::Portable;
    for (const IsaName& level : Isas) {
      found = CanRun(level.isa) ? level.isa : found;
    }
    return found;
  }();
  return widest;
}
