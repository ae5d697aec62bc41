// Says which levels of kernels this build carries (kernels.h) this processor runs, and which it
// does not:
//   runs: portable sse2 avx2
//   skips: avx512bw avx512vbmi
//   widest: avx2
// A build for tests with SIMDe says which levels it emulates.
#include <cstdio>

#include "kernels.h"

int main() {
  for (const bool runs : {true, false}) {
    std::printf("%s:", runs ? "runs" : "skips");
    for (const Kernels& level : KernelLevels()) {
      if (CanRun(level.isa) == runs) {
        const std::string_view name = NameOf(level.isa);
        std::printf(" %.*s%s", static_cast<int>(name.size()), name.data(),
                    IsEmulated(level.isa) ? " (emulated by SIMDe)" : "");
      }
    }
    std::printf("\n");
  }
  const auto widest = NameOf(WidestKernels().isa);
  std::printf("widest: %.*s\n", static_cast<int>(widest.size()), widest.data());
  return 0;
}
