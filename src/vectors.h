// The vector layer the kernels are written over: one source for every level, compiled once per
// level (level_sse2.cpp, level_avx2.cpp, ...), each time in the level's own namespace and with its
// instruction set on every function.
//
// A level's file defines SWAPTEXT_VECTORS as one of the levels below, then includes this and
// the kernels' sources (*_level.h), which open `namespace SWAPTEXT_LEVEL` and take:
//   Bytes, Units           a vector of Width bytes, and of Width / 2 UTF-16 code units (16-bit
//                          lanes);
//   Equal(a, b)            all ones in each lane where a and b are the same, else 0 (`==`, of
//                          the same type in GCC and clang);
//   And, Or, AndNot(a, b)  bit by bit (AndNot: b less a);
//   Add, Subtract          byte by byte (unit by unit), wrapping;
//   Load, LoadUnits        Width bytes from anywhere; Held, a load hook (below);
//   Splat, SplatUnit       a byte or a unit in every lane;
//   Any(v)                 whether any lane of a compare's vector holds;
//   MaskOf(v)              64 bytes' compares (WindowVectors of them) to a 64-bit mask, bit i
//                          for byte i; MaskOfUnits, 32 units' to 32 bits (and MaskOf of
//                          units, the same in a 64-bit mask);
//   Narrowed(low, high)    two vectors of units to one of bytes;
//   MovedOn<by>(b, h)      h's bytes moved on by `by` places, b's last ones in front;
//   Lookup(table, index)   a byte shuffle within each 16 bytes (SWAPTEXT_HAS_LOOKUP only): a
//                          lane takes the table's byte its index's low four bits name, or 0 where
//                          the index's top bit is set;
//   Tally, Summed, Total   the bytes of vectors added up over a loop;
//   Store(at, v).
//
// What it takes, measured on a prototype of the start scan beside kernels written level by level:
// the target attribute on every function, not a `#pragma GCC target` region (in the 32-bit build
// the pragma stopped GCC inlining string_view's and array's accessors: 1.64 times slower); the
// load hook, without which GCC folds a load into each of its compares and reads the bytes twice;
// and one MaskOf a window, not a movemask a vector (NEON has none: bit weights and three pairwise
// adds take about 11 instructions a window, where four narrowing movemasks take about 48).
//
// The levels with no such layer (AVX-512, whose masked stores and byte permutation it lacks) keep
// kernels of their own (taken_scan.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "level_kernels.h"
#include "start_scan.h"

#define SWAPTEXT_VECTORS_SSE2 1
#define SWAPTEXT_VECTORS_SSSE3 2
#define SWAPTEXT_VECTORS_AVX2 3
#define SWAPTEXT_VECTORS_NEON 4

#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_SSE2
#define SWAPTEXT_LEVEL sse2
#define SWAPTEXT_KERNEL __attribute__((target("sse2")))
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_SSSE3
#define SWAPTEXT_LEVEL ssse3
#define SWAPTEXT_KERNEL __attribute__((target("ssse3")))
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
#define SWAPTEXT_LEVEL avx2
#define SWAPTEXT_KERNEL __attribute__((target("avx2,bmi,popcnt")))
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
#define SWAPTEXT_LEVEL neon
#define SWAPTEXT_KERNEL  // every 64-bit ARM processor has it
#else
#error "SWAPTEXT_VECTORS names no level of vectors.h"
#endif

#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
#include <arm_neon.h>
#else
#include <immintrin.h>
#endif

// The layer's own functions, each inlined into the kernel that uses it, with the same target.
#define SWAPTEXT_VECTOR SWAPTEXT_KERNEL __attribute__((always_inline)) inline

namespace SWAPTEXT_LEVEL {

constexpr std::size_t Width = SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2 ? 32 : 16;
constexpr std::size_t WindowVectors = WindowSize / Width;
#define SWAPTEXT_HAS_LOOKUP (SWAPTEXT_VECTORS != SWAPTEXT_VECTORS_SSE2)
constexpr bool HasLookup = SWAPTEXT_HAS_LOOKUP;
static_assert(WindowSize % Width == 0);

// Vectors are held in 64-bit lanes, as the intrinsics' own types are, and seen as bytes or units
// only for what goes lane by lane: GCC then keeps a loop's vectors in one register each (held as
// bytes, a loop that ANDs compares took a register move a turn more, and one that ORs them a
// blend), and sees no compares in the logic steps.
using Bytes = std::int64_t __attribute__((vector_size(Width)));
struct Units {
  Bytes bits;
};
using WindowOfBytes = Bytes[WindowVectors];
using WindowOfUnits = Units[WindowVectors];

// The lanes: signed for compares, unsigned for wrapping arithmetic.
using ByteLanes = std::int8_t __attribute__((vector_size(Width)));
using WrappingBytes = std::uint8_t __attribute__((vector_size(Width)));
using UnitLanes = std::int16_t __attribute__((vector_size(Width)));
using WrappingUnits = std::uint16_t __attribute__((vector_size(Width)));

#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
using Native = int8x16_t;
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
using Native = __m256i;
#else
using Native = __m128i;
#endif

SWAPTEXT_VECTOR Bytes Load(const void* at) {
  Bytes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

SWAPTEXT_VECTOR Units LoadUnits(const void* at) {
  return {Load(at)};
}

SWAPTEXT_VECTOR void Store(void* at, Bytes bytes) {
  std::memcpy(at, &bytes, sizeof bytes);
}

// The load hook: the vector is held in a register from here on, so a later use does not load
// it again.
SWAPTEXT_VECTOR Bytes Held(Bytes vector) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
  asm("" : "+w"(vector));
#else
  asm("" : "+x"(vector));
#endif
  return vector;
}

SWAPTEXT_VECTOR Units Held(Units units) {
  return {Held(units.bits)};
}

SWAPTEXT_VECTOR Bytes Add(Bytes a, Bytes b) {
  return Bytes(WrappingBytes(a) + WrappingBytes(b));
}

SWAPTEXT_VECTOR Bytes Subtract(Bytes a, Bytes b) {
  return Bytes(WrappingBytes(a) - WrappingBytes(b));
}

SWAPTEXT_VECTOR Units Add(Units a, Units b) {
  return {Bytes(WrappingUnits(a.bits) + WrappingUnits(b.bits))};
}

SWAPTEXT_VECTOR Units Subtract(Units a, Units b) {
  return {Bytes(WrappingUnits(a.bits) - WrappingUnits(b.bits))};
}

SWAPTEXT_VECTOR Bytes Splat(char c) {
  return Bytes(ByteLanes{} + static_cast<std::int8_t>(c));
}

SWAPTEXT_VECTOR Units SplatUnit(char16_t unit) {
  return {Bytes(UnitLanes{} + static_cast<std::int16_t>(unit))};
}

SWAPTEXT_VECTOR Bytes Equal(Bytes a, Bytes b) {
  return Bytes(ByteLanes(a) == ByteLanes(b));
}

SWAPTEXT_VECTOR Units Equal(Units a, Units b) {
  return {Bytes(UnitLanes(a.bits) == UnitLanes(b.bits))};
}

SWAPTEXT_VECTOR Bytes And(Bytes a, Bytes b) {
  return a & b;
}

SWAPTEXT_VECTOR Bytes Or(Bytes a, Bytes b) {
  return a | b;
}

SWAPTEXT_VECTOR Bytes AndNot(Bytes a, Bytes b) {
  return ~a & b;
}

SWAPTEXT_VECTOR Units And(Units a, Units b) {
  return {a.bits & b.bits};
}

SWAPTEXT_VECTOR Units Or(Units a, Units b) {
  return {a.bits | b.bits};
}

// Two vectors of units narrowed to one of bytes, low's first, each unit to its low byte (units of
// 0 to 127, or compares: the packs saturate).
SWAPTEXT_VECTOR Bytes Narrowed(Units low, Units high) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
  return Bytes(vcombine_s8(vmovn_s16(int16x8_t(low.bits)), vmovn_s16(int16x8_t(high.bits))));
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
  // The saturating pack goes lane by lane: the 64-bit quarters come back in order 0, 2, 1, 3.
  return Bytes(
      _mm256_permute4x64_epi64(_mm256_packs_epi16(Native(low.bits), Native(high.bits)), 0xD8));
#else
  return Bytes(_mm_packs_epi16(Native(low.bits), Native(high.bits)));
#endif
}

SWAPTEXT_VECTOR bool Any(Bytes holds) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
  return vmaxvq_u32(vreinterpretq_u32_s8(Native(holds))) != 0;
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
  return _mm256_testz_si256(Native(holds), Native(holds)) == 0;
#else
  return _mm_movemask_epi8(Native(holds)) != 0;
#endif
}

SWAPTEXT_VECTOR bool Any(Units holds) {
  return Any(holds.bits);
}

// The top bit of each byte of one vector, byte 0 lowest (x86 levels: a movemask).
#if SWAPTEXT_VECTORS != SWAPTEXT_VECTORS_NEON
SWAPTEXT_VECTOR StartMask BitsOf(Bytes holds) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(Native(holds)));
#else
  return static_cast<std::uint16_t>(_mm_movemask_epi8(Native(holds)));
#endif
}
#endif

// 64 bytes' compares to a 64-bit mask. NEON: each byte keeps its bit's weight in its group of
// eight (1, 2, 4, ... 128), and pairwise adds sum the groups' weights into one byte each:
//   compares   ff 00 ff 00 00 00 00 00 | ...     bytes 0 and 2 of the first group hold
//   & weights  01 00 04 00 00 00 00 00 | ...
//   3 adds     05 | the other groups' sums       the mask's byte 0 is 0x05
SWAPTEXT_VECTOR StartMask MaskOf(const WindowOfBytes& holds) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t weighed[WindowVectors];
  for (std::size_t k = 0; k < WindowVectors; ++k) {
    weighed[k] = vandq_u8(vreinterpretq_u8_s8(Native(holds[k])), weights);
  }
  const uint8x16_t sums =
      vpaddq_u8(vpaddq_u8(weighed[0], weighed[1]), vpaddq_u8(weighed[2], weighed[3]));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
#else
  StartMask mask = 0;
  for (std::size_t k = 0; k < WindowVectors; ++k) {
    mask |= BitsOf(holds[k]) << (k * Width);
  }
  return mask;
#endif
}

// 32 units' compares (64 bytes) to 32 bits, bit i for unit i: the units narrowed to bytes, two
// vectors into one, then MaskOf's steps on half a window's vectors.
SWAPTEXT_VECTOR std::uint32_t MaskOfUnits(const WindowOfUnits& holds) {
  WindowOfBytes narrowed{};
  for (std::size_t k = 0; k < WindowVectors / 2; ++k) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
    narrowed[k] = Bytes(vcombine_s8(vmovn_s16(int16x8_t(holds[2 * k].bits)),
                                    vmovn_s16(int16x8_t(holds[2 * k + 1].bits))));
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
    // The saturating pack goes lane by lane: the 64-bit quarters come back in order 0, 2, 1, 3.
    const __m256i packed =
        _mm256_packs_epi16(Native(holds[2 * k].bits), Native(holds[2 * k + 1].bits));
    narrowed[k] = Bytes(_mm256_permute4x64_epi64(packed, 0xD8));
#else
    narrowed[k] = Bytes(_mm_packs_epi16(Native(holds[2 * k].bits), Native(holds[2 * k + 1].bits)));
#endif
  }
  return static_cast<std::uint32_t>(MaskOf(narrowed));
}

// The same, for a source that serves bytes and units alike: bit i for unit i, the upper half 0.
SWAPTEXT_VECTOR StartMask MaskOf(const WindowOfUnits& holds) {
  return MaskOfUnits(holds);
}

// h moved on by `by` places (1 to 15), with the last `by` bytes of b in front.
template <int by>
SWAPTEXT_VECTOR Bytes MovedOn(Bytes before, Bytes here) {
  static_assert(by > 0 && by < 16);
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
  return Bytes(vextq_s8(Native(before), Native(here), 16 - by));
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
  // Lanes: before's high one, then here's low one, for alignr's lane-by-lane shift.
  return Bytes(_mm256_alignr_epi8(
      Native(here), _mm256_permute2x128_si256(Native(before), Native(here), 0x21), 16 - by));
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_SSSE3
  return Bytes(_mm_alignr_epi8(Native(here), Native(before), 16 - by));
#else
  return Bytes(
      _mm_or_si128(_mm_slli_si128(Native(here), by), _mm_srli_si128(Native(before), 16 - by)));
#endif
}

// The bytes of vectors as unsigned numbers, added up over a loop (Tally, Summed, Total): on x86
// in sums of absolute differences from 0, 64-bit lanes that take any count a loop can reach (the
// baseline has no popcnt); on NEON by an add across the vector.
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
using Tally = std::size_t;
SWAPTEXT_VECTOR Tally Summed(Tally tally, Bytes bytes) {
  return tally + vaddlvq_u8(vreinterpretq_u8_s8(Native(bytes)));
}
SWAPTEXT_VECTOR std::size_t Total(Tally tally) {
  return tally;
}
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
using Tally = __m256i;
SWAPTEXT_VECTOR Tally Summed(Tally tally, Bytes bytes) {
  return _mm256_add_epi64(tally, _mm256_sad_epu8(Native(bytes), _mm256_setzero_si256()));
}
SWAPTEXT_VECTOR std::size_t Total(Tally tally) {
  const __m128i halves =
      _mm_add_epi64(_mm256_castsi256_si128(tally), _mm256_extracti128_si256(tally, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
}
#else
using Tally = __m128i;
SWAPTEXT_VECTOR Tally Summed(Tally tally, Bytes bytes) {
  return _mm_add_epi64(tally, _mm_sad_epu8(Native(bytes), _mm_setzero_si128()));
}
SWAPTEXT_VECTOR std::size_t Total(Tally tally) {
  return static_cast<std::size_t>(_mm_cvtsi128_si32(tally)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(tally, tally)));
}
#endif

#if SWAPTEXT_HAS_LOOKUP
SWAPTEXT_VECTOR Bytes Lookup(Bytes table, Bytes index) {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_NEON
  // tbl gives 0 for an index past 15; the top bit set is such an index, and so is any other.
  return Bytes(vqtbl1q_s8(Native(table), vreinterpretq_u8_s8(Native(And(index, Splat(0x8F))))));
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
  return Bytes(_mm256_shuffle_epi8(Native(table), Native(index)));
#else
  return Bytes(_mm_shuffle_epi8(Native(table), Native(index)));
#endif
}
#endif

}  // namespace SWAPTEXT_LEVEL
