// The vector layer (src/vectors.h) at one level, against the same steps a lane at a time: this
// file is compiled once for each level of the build's processor family (tests/CMakeLists.txt sets
// SWAPTEXT_TEST_VECTORS), into the kernel tests. Random bytes, with many lanes equal to the one
// compared with, so that masks hold both bits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "isa.h"

#if (SWAPTEXT_X86 && SWAPTEXT_TEST_VECTORS != 4) || (SWAPTEXT_NEON && SWAPTEXT_TEST_VECTORS == 4)
#define SWAPTEXT_VECTORS SWAPTEXT_TEST_VECTORS
#include "vectors.h"

static_assert(SWAPTEXT_VECTORS_NEON == 4);

namespace {

using namespace SWAPTEXT_LEVEL;

#define LEVEL_SUITE_NAME(level, suite) level##_##suite
#define LEVEL_SUITE(level, suite) LEVEL_SUITE_NAME(level, suite)
#define VECTOR_TEST(name) TEST(LEVEL_SUITE(SWAPTEXT_LEVEL, VectorLayer), name)

#define LEVEL_NAME_OF(level) #level
#define LEVEL_NAME(level) LEVEL_NAME_OF(level)
#define SKIP_UNLESS_PROCESSOR_RUNS()                                                           \
  if (!ProcessorRuns()) {                                                                      \
    GTEST_SKIP() << "this processor does not run " LEVEL_NAME(SWAPTEXT_LEVEL) ": its vectors"; \
  }

bool ProcessorRuns() {
#if SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_SSSE3
  return __builtin_cpu_supports("ssse3");
#elif SWAPTEXT_VECTORS == SWAPTEXT_VECTORS_AVX2
  return CanRun(Isa::Avx2);
#else
  return true;
#endif
}

constexpr unsigned Rounds = 200;

// 64 bytes and what follows, a third of them 'a'.
std::array<char, 2 * WindowSize> RandomBytes(std::mt19937& random) {
  std::array<char, 2 * WindowSize> bytes;
  for (char& c : bytes) {
    c = random() % 3 == 0 ? 'a' : static_cast<char>(random());
  }
  return bytes;
}

// The bytes equal to 'a', and those not after a 'b' among them, in a window: MaskOf, AndNot, Any.
SWAPTEXT_KERNEL StartMask AfterNoB(const char* bytes, bool& any) {
  WindowOfBytes holds;
  Bytes anyHolds{};
  for (std::size_t v = 0; v < WindowVectors; ++v) {
    holds[v] = AndNot(Equal(Load(bytes + v * Width), Splat('b')),
                      Equal(Load(bytes + v * Width + 1), Splat('a')));
    anyHolds = Or(anyHolds, holds[v]);
  }
  any = Any(anyHolds);
  return MaskOf(holds);
}

VECTOR_TEST(MaskOfComparesGivesABitAByte) {
  SKIP_UNLESS_PROCESSOR_RUNS();
  std::mt19937 random(1);
  for (unsigned round = 0; round < Rounds; ++round) {
    std::array<char, 2 * WindowSize> bytes = RandomBytes(random);
    if (round % 4 == 0) {
      bytes.fill('x');  // no lane holds
    }
    StartMask want = 0;
    for (std::size_t i = 0; i < WindowSize; ++i) {
      want |= StartMask{bytes[i + 1] == 'a' && bytes[i] != 'b'} << i;
    }
    bool any = false;
    ASSERT_EQ(AfterNoB(bytes.data(), any), want);
    ASSERT_EQ(any, want != 0);
  }
}

// MovedOn, Add, Subtract and the sum of bytes, a vector at a time.
struct VectorSteps {
  std::array<std::int8_t, Width> moved1, moved3, moved15, sum, difference;
  std::size_t counted;
};

SWAPTEXT_KERNEL VectorSteps StepsOf(const char* before, const char* here) {
  const Bytes b = Load(before);
  const Bytes h = Load(here);
  VectorSteps steps;
  Store(steps.moved1.data(), MovedOn<1>(b, h));
  Store(steps.moved3.data(), MovedOn<3>(b, h));
  Store(steps.moved15.data(), MovedOn<15>(b, h));
  Store(steps.sum.data(), Add(b, h));
  Store(steps.difference.data(), Subtract(b, h));
  steps.counted = Total(Summed(Summed(Tally{}, b), h));
  return steps;
}

VECTOR_TEST(MovesAddsAndSumsLaneByLane) {
  SKIP_UNLESS_PROCESSOR_RUNS();
  std::mt19937 random(2);
  for (unsigned round = 0; round < Rounds; ++round) {
    const std::array<char, 2 * WindowSize> bytes = RandomBytes(random);
    const char* const before = bytes.data();
    const char* const here = bytes.data() + Width;
    const VectorSteps got = StepsOf(before, here);
    std::size_t counted = 0;
    for (std::size_t i = 0; i < Width; ++i) {
      const auto movedBy = [&](std::size_t by) {
        return static_cast<std::int8_t>(i >= by ? here[i - by] : before[Width - by + i]);
      };
      ASSERT_EQ(got.moved1[i], movedBy(1)) << "lane " << i;
      ASSERT_EQ(got.moved3[i], movedBy(3)) << "lane " << i;
      ASSERT_EQ(got.moved15[i], movedBy(15)) << "lane " << i;
      const auto b = static_cast<std::uint8_t>(before[i]);
      const auto h = static_cast<std::uint8_t>(here[i]);
      ASSERT_EQ(static_cast<std::uint8_t>(got.sum[i]), static_cast<std::uint8_t>(b + h));
      ASSERT_EQ(static_cast<std::uint8_t>(got.difference[i]), static_cast<std::uint8_t>(b - h));
      counted += b + h;
    }
    ASSERT_EQ(got.counted, counted);
  }
}

#if SWAPTEXT_HAS_LOOKUP
SWAPTEXT_KERNEL std::array<std::int8_t, Width> LookedUp(const char* table, const char* index) {
  std::array<std::int8_t, Width> got;
  Store(got.data(), Lookup(Load(table), Load(index)));
  return got;
}

// Each 16 lanes look up in their own 16 bytes of the table, by the index's low four bits, or give
// 0 where its top bit is set.
VECTOR_TEST(LooksUpWithinEach16Bytes) {
  SKIP_UNLESS_PROCESSOR_RUNS();
  std::mt19937 random(3);
  for (unsigned round = 0; round < Rounds; ++round) {
    const std::array<char, 2 * WindowSize> bytes = RandomBytes(random);
    const char* const table = bytes.data();
    const char* const index = bytes.data() + Width;
    const std::array<std::int8_t, Width> got = LookedUp(table, index);
    for (std::size_t i = 0; i < Width; ++i) {
      const auto at = static_cast<std::uint8_t>(index[i]);
      const char want = (at & 0x80) != 0 ? '\0' : table[i / 16 * 16 + (at & 0x0F)];
      ASSERT_EQ(got[i], static_cast<std::int8_t>(want)) << "lane " << i << ", index " << +at;
    }
  }
}
#endif

// 32 UTF-16 units (64 bytes) equal to one, to 32 bits.
SWAPTEXT_KERNEL std::uint32_t UnitsEqualTo(const char16_t* units, char16_t unit) {
  WindowOfUnits holds;
  for (std::size_t v = 0; v < WindowVectors; ++v) {
    holds[v] = Equal(LoadUnits(units + v * Width / 2), SplatUnit(unit));
  }
  return MaskOfUnits(holds);
}

// Units that differ from the one compared with in either byte only do not count: the compares
// are of whole 16-bit lanes.
VECTOR_TEST(UnitsCompareByWholeLanes) {
  SKIP_UNLESS_PROCESSOR_RUNS();
  std::mt19937 random(4);
  const char16_t unit = u'\u0A0D';
  for (unsigned round = 0; round < Rounds; ++round) {
    std::array<char16_t, WindowSize / 2> units;
    for (char16_t& u : units) {
      const unsigned pick = random() % 4;
      u = pick == 0 ? unit : pick == 1 ? u'\u000D' : pick == 2 ? u'\u0A00' : char16_t(random());
    }
    std::uint32_t want = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      want |= std::uint32_t{units[i] == unit} << i;
    }
    ASSERT_EQ(UnitsEqualTo(units.data(), unit), want);
  }
}

}  // namespace
#endif
