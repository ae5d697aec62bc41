// The processor's instruction sets that the matcher's kernels are written for. Which kernels each
// level runs, and which levels a build carries, is the table of kernels.h.
#pragma once

#include <array>
#include <string_view>

// The processor families with vector kernels of their own; every other build has the portable
// level alone.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SWAPTEXT_X86 1
#else
#define SWAPTEXT_X86 0
#endif
#if defined(__GNUC__) && defined(__aarch64__) && defined(__ARM_NEON) && \
    defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SWAPTEXT_NEON 1
#else
#define SWAPTEXT_NEON 0
#endif

// The levels; on x86 each holds the ones before it:
//   Portable    plain C++, every processor;
//   Sse2        SSE2, which every x86-64 processor has (and SSSE3's byte shuffle where there);
//   Avx2        AVX2;
//   Avx512Bw    AVX-512 F and BW beside AVX2;
//   Avx512Vbmi  AVX-512 VBMI as well;
//   Neon        64-bit ARM's vectors, which every such processor has.
enum class Isa { Portable, Sse2, Avx2, Avx512Bw, Avx512Vbmi, Neon };

// Every level with the name that tests, logs and SWAPTEXT_WIDEST_ISA give it.
struct IsaName {
  Isa isa;
  std::string_view name;
};
constexpr std::array<IsaName, 6> Isas = {{{Isa::Portable, "portable"},
                                          {Isa::Sse2, "sse2"},
                                          {Isa::Avx2, "avx2"},
                                          {Isa::Avx512Bw, "avx512bw"},
                                          {Isa::Avx512Vbmi, "avx512vbmi"},
                                          {Isa::Neon, "neon"}}};

constexpr std::string_view NameOf(Isa isa) {
  return Isas[static_cast<std::size_t>(isa)].name;
}
static_assert(Isas[static_cast<std::size_t>(Isa::Neon)].isa == Isa::Neon);

// Whether this processor runs the instructions of a level (or this build emulates them).
bool CanRun(Isa isa);

// Whether this build carries a level's kernels out in portable code, on any processor: the
// AVX-512 levels in a build for tests with SWAPTEXT_SIMDE (SIMDe's emulation).
bool IsEmulated(Isa isa);
