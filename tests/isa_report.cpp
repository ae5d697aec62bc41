// Says which levels of kernels this processor runs, and which it does not (isa.h):
//   runs: portable sse2 avx2
//   skips: avx512bw avx512vbmi
//   widest: avx2
// A build for tests with SIMDe says which levels it emulates.
#include <cstdio>

#include "isa.h"

int main() {
  for (const bool runs : {true, false}) {
    std::printf("%s:", runs ? "runs" : "skips");
    for (const IsaName& level : Isas) {
      if (CanRun(level.isa) == runs) {
        std::printf(" %.*s%s", static_cast<int>(level.name.size()), level.name.data(),
                    IsEmulated(level.isa) ? " (emulated by SIMDe)" : "");
      }
    }
    std::printf("\n");
  }
  const auto widest = NameOf(WidestIsa());
  std::printf("widest: %.*s\n", static_cast<int>(widest.size()), widest.data());
  return 0;
}
