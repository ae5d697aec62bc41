// The vector kernels against their scalar models (kernel_models.h), mask for mask, wherever this
// processor runs them; and each model against the plain matcher, on every processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_models.h"
#include "level_kernels.h"
#include "line_ends.h"
#include "reference_substitute.h"
#include "text_kind.h"

namespace {

// Words of every shape the kernels treat apart: repeated first characters, a first character
// inside the word, one to three characters (the apart scan), longer ones.
const std::vector<std::string> Words = {"a",
                                        "ab",
                                        "aa",
                                        "ba",
                                        "aab",
                                        "aba",
                                        "abb",
                                        "aaa",
                                        "abc",
                                        "aaab",
                                        "abab",
                                        "aaaab",
                                        "the",
                                        "abcab",
                                        std::string(12, 'a') + "b",
                                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"};

// A text over the word's letters and a few others, mostly its first character where `dense`, so
// that possible starts, partial matches and whole ones are frequent.
std::string RandomText(std::mt19937& random, std::string_view ToFind, std::size_t size,
                       bool dense) {
  const std::string alphabet =
      std::string(ToFind) + (dense ? std::string(4, ToFind[0]) : "") + ".x \n";
  std::string text(size, '\0');
  for (char& c : text) {
    c = alphabet[random() % alphabet.size()];
  }
  // A few whole occurrences, also across window edges.
  for (int planted = 0; planted < 6 && size > ToFind.size(); ++planted) {
    text.replace(random() % (size - ToFind.size()), ToFind.size(), ToFind);
  }
  return text;
}

// A segment's bytes and what the kernels may read past it.
struct Segment {
  std::size_t windows;
  std::string bytes;  // windows * WindowSize, then two windows more
};

Segment RandomSegment(std::mt19937& random, std::string_view ToFind) {
  const std::size_t windows = 1 + random() % SegmentWindows;
  return {windows, RandomText(random, ToFind, (windows + 2) * WindowSize, random() % 2 == 0)};
}

// Where two masks of a window differ, by byte: names the window and the first byte, and the
// text there.
std::string MaskDifference(std::string_view what, const std::string& bytes, std::size_t window,
                           StartMask got, StartMask want) {
  const std::size_t byte = Lowest(got ^ want);
  const std::size_t at = window * WindowSize + byte;
  return std::string(what) + ": window " + std::to_string(window) + ", byte " +
         std::to_string(byte) + " (text \"" + bytes.substr(at, 8) + "\"): the kernel " +
         (((got >> byte) & 1) != 0 ? "marks it, the model does not"
                                   : "does not mark it, the model does");
}

// Every mask of a segment the same, or the first difference.
testing::AssertionResult SameMasks(std::string_view what, const Segment& segment,
                                   const StartMasks& got, const StartMasks& want) {
  for (std::size_t k = 0; k < segment.windows; ++k) {
    if (got[k] != want[k]) {
      return testing::AssertionFailure() << MaskDifference(what, segment.bytes, k, got[k], want[k]);
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  const auto at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  if (at == got.size() && got.size() == want.size()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "bytes written differ at window " << at / WindowSize << ", byte " << at % WindowSize
         << ": got \"" << got.substr(at, 8) << "\", want \"" << want.substr(at, 8) << "\"";
}

// The taken places of the plain matcher within a segment's windows, entering at `entry`.
StartMasks ReferenceTaken(const Segment& segment, std::string_view ToFind, std::size_t entry) {
  StartMasks taken{};
  for (const std::size_t p : ReferenceTakenStarts(segment.bytes, ToFind, entry)) {
    if (p < segment.windows * WindowSize) {
      taken[p / WindowSize] |= StartMask{1} << (p % WindowSize);
    }
  }
  return taken;
}

std::string SameLengthReplacement(std::string_view ToFind) {
  std::string ToReplace(ToFind);
  for (char& c : ToReplace) {
    c = static_cast<char>(c ^ 0x20);  // another letter of the same length
  }
  return ToReplace;
}

constexpr unsigned Rounds = 300;

// The tests of a kernel run for each level that has a form of it of its own (LevelsWithOwn), and
// are skipped, by the level's name, where this processor lacks it.
#define SKIP_UNLESS_RUNS(isa, kernel)                                                   \
  if (!CanRun(isa)) {                                                                   \
    GTEST_SKIP() << "this processor does not run " << NameOf(isa) << ": the " << kernel \
                 << " is not run here, its model is";                                   \
  }

std::string LevelName(const testing::TestParamInfo<Kernels>& info) {
  return std::string(NameOf(info.param.isa));
}

// A segment where the word's possible starts are rare: text of other letters, with a few of the
// word's prefixes, some after its first character (so ToFind's first character followed by its
// first or second, which the rare scan looks for), anywhere, also at the last window's end and
// past it, or none at all.
Segment SparseSegment(std::mt19937& random, std::string_view ToFind) {
  const std::size_t windows = 1 + random() % SegmentWindows;
  std::string bytes((windows + 2) * WindowSize, '\0');
  for (char& c : bytes) {
    c = ".yz \n"[random() % 5];
  }
  const std::size_t windowsEnd = windows * WindowSize;
  for (unsigned planted = random() % 4; planted > 0; --planted) {
    const std::string piece = (random() % 2 == 0 ? std::string(1, ToFind[0]) : std::string()) +
                              std::string(ToFind.substr(0, 1 + random() % ToFind.size()));
    const std::size_t at =
        random() % 2 == 0 ? windowsEnd - 1 - random() % 3 : random() % (windowsEnd + 1);
    bytes.replace(at, piece.size(), piece);
  }
  bytes.resize((windows + 2) * WindowSize);
  return {windows, bytes};
}

// The start scans, each level's own, and its scan for rare starts, on segments of all kinds.
class StartScanKernel : public testing::TestWithParam<Kernels> {};

TEST_P(StartScanKernel, MarksExactlyTheRule) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "start scan");
  RareStartScanFunction* const rareScan = GetParam().rareStartScan;
  std::mt19937 random(1);
  for (unsigned round = 0; round < 2 * Rounds; ++round) {
    for (const std::string& ToFind : Words) {
      const Segment segment =
          round % 2 == 0 ? RandomSegment(random, ToFind) : SparseSegment(random, ToFind);
      StartMasks want{};
      ModelStartScan(segment.bytes.data(), segment.windows, ToFind, want);
      const std::string what = ", word " + ToFind + (round % 2 == 0 ? "" : ", sparse");
      StartMasks got;
      got.fill(~StartMask{0});  // every mask must be written
      GetParam().startScan(segment.bytes.data(), segment.windows, ToFind, got);
      ASSERT_TRUE(SameMasks(std::string(NameOf(isa)) + " start scan" + what, segment, got, want));
      got.fill(~StartMask{0});
      const bool served = rareScan(segment.bytes.data(), segment.windows, ToFind, got);
      ASSERT_TRUE(
          SameMasks(std::string(NameOf(isa)) + " scan for rare starts" + what, segment, got, want));
      // The look serves alone only where there is no possible start.
      ASSERT_TRUE(!served || std::all_of(got.begin(), got.begin() + segment.windows,
                                         [](StartMask mask) { return mask == 0; }))
          << NameOf(isa) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, StartScanKernel,
                         testing::ValuesIn(LevelsWithOwn<StartScanFunction>(
                             [](const Kernels& level) { return level.startScan; })),
                         LevelName);

// UTF-16 text for the start scan on units: the bytes of a text over the word's letters each made a
// unit, its other byte 00 or, now and then, 01, so that a unit that matches in one byte only is
// there too; the word's units the same, high byte 00, in the byte order of `bigEndian`.
std::string Utf16Of(std::string_view text, std::mt19937* random, bool bigEndian) {
  std::string units;
  for (const char c : text) {
    const char other = random != nullptr && (*random)() % 8 == 0 ? '\x01' : '\0';
    units += bigEndian ? std::string{other, c} : std::string{c, other};
  }
  return units;
}

// The rule on units, a unit at a time: the byte rule with characters of two bytes.
void ModelUtf16StartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                         StartMasks& masks) {
  const std::size_t length = ToFind.size() / 2;
  for (std::size_t k = 0; k < windows; ++k) {
    masks[k] = 0;
    for (std::size_t i = 0; i < WindowSize / 2; ++i) {
      const auto unit = [&](std::size_t j) {
        return std::string_view(bytes + k * WindowSize + 2 * (i + j), 2);
      };
      const auto character = [&](std::size_t j) { return ToFind.substr(2 * j, 2); };
      const bool goesOn1 = length <= 1 || unit(1) == character(1);
      const bool goesOn2 = length <= 2 || unit(2) == character(2);
      const bool start =
          unit(0) == character(0) &&
          (unit(1) == character(0) || (goesOn1 && (unit(2) == character(0) || goesOn2)));
      masks[k] |= StartMask{start} << i;
    }
  }
}

class Utf16StartScanKernel : public testing::TestWithParam<Kernels> {};

TEST_P(Utf16StartScanKernel, MarksExactlyTheRule) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "start scan on UTF-16 units");
  std::mt19937 random(3);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& word : Words) {
      const std::size_t units = Utf16WordUnits;
      const std::string letters = word.substr(0, units);
      const bool bigEndian = round % 2 == 1;
      const std::string ToFind = Utf16Of(letters, nullptr, bigEndian);
      const std::size_t windows = 1 + random() % SegmentWindows;
      // Half a window's units from each byte of text: as many bytes as a byte segment holds.
      std::string text =
          RandomText(random, letters, (windows + 2) * WindowSize / 2, round % 3 == 0);
      if (round % 4 == 3) {  // sparse, for the rare look: no letter of the word, or one word
        std::replace_if(
            text.begin(), text.end(), [&](char c) { return letters.find(c) != std::string::npos; },
            '.');
        if (round % 8 == 7) {
          text.replace(random() % (text.size() - letters.size()), letters.size(), letters);
        }
      }
      const Segment segment{windows, Utf16Of(text, &random, bigEndian)};
      StartMasks want{};
      ModelUtf16StartScan(segment.bytes.data(), segment.windows, ToFind, want);
      StartMasks got;
      got.fill(~StartMask{0});  // every mask must be written
      Utf16StartScanOf(GetParam())(segment.bytes.data(), segment.windows, ToFind, got);
      const std::string what = std::string(NameOf(isa)) + " start scan on units, word " + letters +
                               (bigEndian ? ", big-endian" : "");
      ASSERT_TRUE(SameMasks(what, segment, got, want));
      RareStartScanFunction* const rareScan = Utf16RareStartScanOf(GetParam());
      if (rareScan != nullptr) {
        got.fill(~StartMask{0});
        const bool served = rareScan(segment.bytes.data(), segment.windows, ToFind, got);
        ASSERT_TRUE(SameMasks(what + ", the rare look", segment, got, want));
        // The look serves alone only where there is no possible start.
        ASSERT_TRUE(!served || std::all_of(got.begin(), got.begin() + segment.windows,
                                           [](StartMask mask) { return mask == 0; }))
            << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Utf16StartScanKernel,
                         testing::ValuesIn(LevelsWithOwn<StartScanFunction>(
                             [](const Kernels& level) { return Utf16StartScanOf(level); })),
                         LevelName);

// The matcher that looks only at the rule's places, and copies every other, gives the plain
// matcher's output: no place the rule leaves out would have changed it.
TEST(StartRuleModel, LooksAtEveryPlaceThatMatters) {
  std::mt19937 random(2);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& ToFind : Words) {
      const std::string text = RandomText(random, ToFind, 300, round % 2 == 0);
      std::vector<std::size_t> taken;
      for (std::size_t p = 0; p + StartScanReach < text.size();) {
        if (!ModelPossibleStart(text.data() + p, ToFind)) {
          ++p;
          continue;
        }
        const std::size_t same = ModelSame(text.data() + p, ToFind);
        if (same == ToFind.size()) {
          taken.push_back(p);
        }
        p += same + 1;
      }
      std::vector<std::size_t> want = ReferenceTakenStarts(text, ToFind, 0);
      // Both end where the text does, less what the rule reads past a place.
      want.erase(std::remove_if(want.begin(), want.end(),
                                [&](std::size_t p) { return p + StartScanReach >= text.size(); }),
                 want.end());
      taken.erase(std::remove_if(taken.begin(), taken.end(),
                                 [&](std::size_t p) { return p + ToFind.size() > text.size(); }),
                  taken.end());
      ASSERT_EQ(taken, want) << "word " << ToFind << ", text " << text;
    }
  }
}

// Entries from the first byte to past the first window, as the occurrence before may reach.
std::size_t RandomEntry(std::mt19937& random, std::string_view ToFind) {
  return random() % (WindowSize + ToFind.size() + 1);
}

// The taken scans, each level's own: the walks of SSE2 and AVX2, the jump powers of VBMI.
class TakenScanKernel : public testing::TestWithParam<Kernels> {};

// At the SSE2 level, the walk with SSSE3's byte shuffle where the processor has it, and the one
// without, for the processors that have none.
TakenScanFunction* TakenScanOfRound(const Kernels& level, unsigned round) {
#if SWAPTEXT_X86
  if (level.isa == Isa::Sse2 && round % 2 == 1) {
    return sse2::TakenWalk;
  }
#else
  static_cast<void>(round);
#endif
  return level.taken.find;
}

TEST_P(TakenScanKernel, TakesWhatTheModelTakes) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "taken scan");
  std::mt19937 random(3);
  for (unsigned round = 0; round < Rounds; ++round) {
    TakenScanFunction* const scan = TakenScanOfRound(GetParam(), round);
    for (const std::string& ToFind : Words) {
      if (ToFind.size() < 2) {
        continue;  // a one-character word needs no taken scan
      }
      const Segment segment = RandomSegment(random, ToFind);
      const std::size_t entry = RandomEntry(random, ToFind);
      StartMasks got{};
      StartMasks want{};
      std::size_t gotFirsts = 0;
      std::size_t wantFirsts = 0;
      const std::size_t gotLeaves =
          scan(segment.bytes.data(), segment.windows, ToFind, entry, got, gotFirsts);
      const std::size_t wantLeaves =
          ModelTakenScan(segment.bytes.data(), segment.windows, ToFind, entry, want, wantFirsts);
      const std::string what =
          std::string(NameOf(isa)) + " taken scan" +
          (isa == Isa::Sse2 && round % 2 == 1 ? " without a byte shuffle" : "") + ", word " +
          ToFind + ", entry " + std::to_string(entry);
      ASSERT_TRUE(SameMasks(what, segment, got, want));
      ASSERT_EQ(gotLeaves, wantLeaves) << what << ": where the matcher leaves the segment";
      ASSERT_EQ(gotFirsts, wantFirsts) << what << ": the count of first characters";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TakenScanKernel,
                         testing::ValuesIn(LevelsWithOwn<TakenScanFunction>(
                             [](const Kernels& level) { return level.taken.find; })),
                         LevelName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TakenScanKernel);  // no level of the build has one

// The taken scan's rule on UTF-16 units, a unit at a time: bit i of taken[k] for unit 64k + i.
std::size_t ModelUtf16TakenWalk(const char* bytes, std::size_t windows, std::string_view ToFind,
                                std::size_t entry, StartMasks& taken, std::size_t& firsts) {
  const auto unit = [&](std::size_t p) { return std::string_view(bytes + 2 * p, 2); };
  const std::size_t length = ToFind.size() / 2;
  const std::size_t end = windows * WindowSize;
  firsts = 0;
  for (std::size_t p = 0; p < end; ++p) {
    firsts += unit(p) == ToFind.substr(0, 2) ? 1 : 0;
  }
  std::fill(taken.begin(), taken.begin() + windows, 0);
  std::size_t p = entry;
  while (p < end) {
    std::size_t same = 0;
    while (same < length && unit(p + same) == ToFind.substr(2 * same, 2)) {
      ++same;
    }
    taken[p / WindowSize] |= StartMask{same == length} << (p % WindowSize);
    p += same + 1;
  }
  return p;
}

// The taken walk on units, each level's own (at the SSE2 level with and without SSSE3's byte
// shuffle), against the model: 64 units a mask, in both byte orders.
class Utf16TakenWalkKernel : public testing::TestWithParam<Kernels> {};

TEST_P(Utf16TakenWalkKernel, TakesWhatTheModelTakes) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "taken walk on UTF-16 units");
  std::mt19937 random(5);
  for (unsigned round = 0; round < Rounds; ++round) {
    TakenScanFunction* walk = Utf16TakenWalkOf(GetParam());
#if SWAPTEXT_X86
    walk = isa == Isa::Sse2 && round % 4 >= 2 ? sse2::Utf16TakenWalk : walk;
#endif
    for (const std::string& word : Words) {
      const std::string letters = word.substr(0, Utf16WordUnits);
      if (letters.size() < 2) {
        continue;  // a one-unit word needs no walk
      }
      const bool bigEndian = round % 2 == 1;
      const std::string ToFind = Utf16Of(letters, nullptr, bigEndian);
      const std::size_t windows = 1 + random() % SegmentWindows;
      const std::string text =
          RandomText(random, letters, (windows + 2) * WindowSize, random() % 2 == 0);
      const std::string units = Utf16Of(text, &random, bigEndian);
      const std::size_t entry = RandomEntry(random, letters);
      StartMasks got{};
      StartMasks want{};
      std::size_t gotFirsts = 0;
      std::size_t wantFirsts = 0;
      const std::size_t gotLeaves = walk(units.data(), windows, ToFind, entry, got, gotFirsts);
      const std::size_t wantLeaves =
          ModelUtf16TakenWalk(units.data(), windows, ToFind, entry, want, wantFirsts);
      const std::string what = std::string(NameOf(isa)) + " taken walk on units" +
                               (walk == Utf16TakenWalkOf(GetParam()) ? "" : " without a shuffle") +
                               ", word " + letters + (bigEndian ? ", big-endian" : "") +
                               ", entry " + std::to_string(entry);
      // Masks of 64 units: the text a window's mask names is that of its units' low bytes.
      ASSERT_TRUE(SameMasks(what, Segment{windows, text}, got, want));
      ASSERT_EQ(gotLeaves, wantLeaves) << what << ": where the matcher leaves the segment";
      ASSERT_EQ(gotFirsts, wantFirsts) << what << ": the count of first units";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Utf16TakenWalkKernel,
                         testing::ValuesIn(LevelsWithOwn<TakenScanFunction>(Utf16TakenWalkOf)),
                         LevelName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Utf16TakenWalkKernel);  // no level has a walk

// The model of the walk on units against the plain matcher: text of one letter a unit, whose
// other byte is 00 or 01, in both byte orders.
TEST(Utf16TakenWalkModel, TakesWhatTheMatcherTakes) {
  std::mt19937 random(6);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& word : Words) {
      const std::string letters = word.substr(0, Utf16WordUnits);
      const bool bigEndian = round % 2 == 1;
      const std::size_t windows = 1 + random() % SegmentWindows;
      const std::string text =
          RandomText(random, letters, (windows + 2) * WindowSize, random() % 2 == 0);
      const std::string units = Utf16Of(text, &random, bigEndian);
      std::string plain = text;  // the units whose other byte is 01 as a letter of their own
      for (std::size_t p = 0; p < text.size(); ++p) {
        plain[p] = units[2 * p + (bigEndian ? 0 : 1)] != '\0' ? '\x01' : text[p];
      }
      const std::size_t entry = RandomEntry(random, letters);
      StartMasks taken{};
      std::size_t firsts = 0;
      ModelUtf16TakenWalk(units.data(), windows, Utf16Of(letters, nullptr, bigEndian), entry, taken,
                          firsts);
      ASSERT_TRUE(SameMasks("taken model on units, word " + letters, Segment{windows, plain}, taken,
                            ReferenceTaken(Segment{windows, plain}, letters, entry)));
    }
  }
}

TEST(TakenScanModel, TakesWhatTheMatcherTakes) {
  std::mt19937 random(4);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& ToFind : Words) {
      const Segment segment = RandomSegment(random, ToFind);
      const std::size_t entry = RandomEntry(random, ToFind);
      StartMasks taken{};
      std::size_t firsts = 0;
      ModelTakenScan(segment.bytes.data(), segment.windows, ToFind, entry, taken, firsts);
      ASSERT_TRUE(SameMasks("taken model, word " + ToFind + ", entry " + std::to_string(entry),
                            segment, taken, ReferenceTaken(segment, ToFind, entry)));
    }
  }
}

// The test for a lone new-line, each level's own, against the rule a byte at a time: texts of
// CRs, new-lines and letters of every length up to a few of its 256-byte strides, with and
// without a CR before them; mostly CR LFs, so that a lone one stands anywhere or nowhere.
class LoneNewLineKernel : public testing::TestWithParam<Kernels> {};

TEST_P(LoneNewLineKernel, FindsExactlyTheLoneNewLines) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "lone new-line test");
  LoneNewLineFunction* const findLone = GetParam().lineEnds.findLone;
  std::mt19937 random(8);
  for (unsigned round = 0; round < 20 * Rounds; ++round) {
    std::string text;
    const std::size_t size = random() % 1100;
    while (text.size() < size) {
      const unsigned pick = random() % 16;
      text += pick < 12 ? "ab\r\n" : pick < 14 ? "\r" : pick < 15 ? "\n" : "x";
    }
    text.resize(size);
    if (round % 2 == 0) {  // often none at all: each lone new-line becomes a CR LF
      for (std::size_t at = text.find('\n'); at != std::string::npos;
           at = text.find('\n', at + 1)) {
        if (at > 0 && text[at - 1] != '\r') {
          text[at - 1] = '\r';
        }
      }
    }
    const bool afterCarriageReturn = random() % 2 == 0;
    bool want = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool afterCr = at > 0 ? text[at - 1] == '\r' : afterCarriageReturn;
      want |= text[at] == '\n' && !afterCr;
    }
    ASSERT_EQ(findLone(text.data(), text.size(), afterCarriageReturn), want)
        << NameOf(isa) << ", " << text.size() << " bytes, "
        << (afterCarriageReturn ? "after a CR" : "after no CR") << ": "
        << (want ? "misses a lone new-line" : "finds one where none is");
  }
}

// The expansion of new-lines into CR LF, each level's own, against the rule a byte at a time, on
// the same kind of texts and on texts of long lines (most vectors without a new-line): every
// new-line, or only each that comes after no CR. It writes no further than ExpandSlack bytes
// past what it stores.
INSTANTIATE_TEST_SUITE_P(Levels, LoneNewLineKernel,
                         testing::ValuesIn(LevelsWithOwn<LoneNewLineFunction>(
                             [](const Kernels& level) { return level.lineEnds.findLone; })),
                         LevelName);

class ExpandNewLinesKernel : public testing::TestWithParam<Kernels> {};

TEST_P(ExpandNewLinesKernel, ExpandsExactlyTheNewLinesItShould) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "expansion of new-lines");
  const LineEndScans scans = GetParam().lineEnds;
  std::mt19937 random(9);
  for (unsigned round = 0; round < 4 * Rounds; ++round) {
    std::string text;
    const std::size_t size = random() % 700;
    const unsigned picks = round % 4 < 2 ? 8 : 64;  // 64: a line of about 30 letters
    while (text.size() < size) {
      const unsigned pick = random() % picks;
      text += pick < 3 ? "ab\r\n" : pick < 5 ? "\n" : pick < 6 ? "\r" : "xyz";
    }
    text.resize(size);
    const bool onlyLone = round % 2 == 0;
    const bool afterCarriageReturn = random() % 2 == 0;
    std::string want;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const bool afterCr = at > 0 ? text[at - 1] == '\r' : afterCarriageReturn;
      if (text[at] == '\n' && (!onlyLone || !afterCr)) {
        want += '\r';
      }
      want += text[at];
    }
    std::string got(2 * text.size() + ExpandSlack + WindowSize, '#');
    const std::size_t stored = scans.expand(scans.marks, text.data(), text.size(), got.data(),
                                            onlyLone, afterCarriageReturn);
    const std::string what = std::string(NameOf(isa)) + ", " + std::to_string(text.size()) +
                             " bytes, " + (onlyLone ? "only lone new-lines" : "every new-line") +
                             ", " + (afterCarriageReturn ? "after a CR" : "after no CR");
    ASSERT_EQ(got.find_first_not_of('#', stored + ExpandSlack), std::string::npos)
        << what << ": written past the slack";
    got.resize(stored);
    ASSERT_TRUE(got == want) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ExpandNewLinesKernel,
                         testing::ValuesIn(LevelsWithOwn<ExpandNewLinesFunction>(
                             [](const Kernels& level) { return level.lineEnds.expand; })),
                         LevelName);

// What the apart scan gives for one segment: the possible starts, the close windows, the taken
// places and the bytes written.
struct ApartResult {
  StartMasks starts{};
  StartMasks taken{};
  std::uint64_t close = 0;
  std::size_t count = 0;
  std::string bytes;
};

ApartResult RunApart(ApartTakenScanFunction* scan, const Segment& segment, std::string_view ToFind,
                     std::string_view ToReplace, std::size_t entry) {
  ApartResult result;
  result.bytes = segment.bytes;
  result.close = scan(result.bytes.data(), segment.windows, ToFind, ToReplace, entry, result.starts,
                      result.taken, result.count);
  return result;
}

// Apart-scan words: two or three characters, replaced in place.
std::vector<std::string> ApartWords() {
  std::vector<std::string> words;
  std::copy_if(Words.begin(), Words.end(), std::back_inserter(words), [](const std::string& w) {
    return w.size() >= 2 && w.size() <= ApartScanMaxLength;
  });
  return words;
}

// The apart scan (AVX2: blends under byte masks), which the AVX-512 levels take too.
class ApartScanKernel : public testing::TestWithParam<Kernels> {};

TEST_P(ApartScanKernel, TakesAndWritesWhatTheModelDoes) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "apart scan");
  ApartTakenScanFunction* const scan = GetParam().taken.findApart;
  std::mt19937 random(5);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& ToFind : ApartWords()) {
      const Segment segment = RandomSegment(random, ToFind);
      const std::size_t entry = RandomEntry(random, ToFind);
      // Another word, or the word backwards: its letters written over must not be found again.
      const std::string ToReplace = round % 2 == 0 ? SameLengthReplacement(ToFind)
                                                   : std::string(ToFind.rbegin(), ToFind.rend());
      const ApartResult got = RunApart(scan, segment, ToFind, ToReplace, entry);
      const ApartResult want = RunApart(ModelApartTakenScan, segment, ToFind, ToReplace, entry);
      const std::string what = std::string(NameOf(isa)) + " apart scan, word " + ToFind + " as " +
                               ToReplace + ", entry " + std::to_string(entry);
      ASSERT_TRUE(SameMasks(what + ", possible starts", segment, got.starts, want.starts));
      ASSERT_EQ(got.close, want.close) << what << ": close windows (a bit a window)";
      ASSERT_EQ(got.count, want.count) << what << ": the count of possible starts";
      ASSERT_TRUE(SameMasks(what + ", taken", segment, got.taken, want.taken));
      ASSERT_TRUE(SameBytes(got.bytes, want.bytes)) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ApartScanKernel,
                         testing::ValuesIn(LevelsWithOwn<ApartTakenScanFunction>(
                             [](const Kernels& level) { return level.taken.findApart; })),
                         LevelName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ApartScanKernel);  // no level of the build has one

// Where no window is close, the model takes and writes what the plain matcher does; a close
// window is left as it was.
TEST(ApartScanModel, TakesWhatTheMatcherTakesOutsideCloseWindows) {
  std::mt19937 random(6);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& ToFind : ApartWords()) {
      const Segment segment = RandomSegment(random, ToFind);
      const std::size_t entry = RandomEntry(random, ToFind);
      const ApartResult result =
          RunApart(ModelApartTakenScan, segment, ToFind, SameLengthReplacement(ToFind), entry);
      StartMasks want = ReferenceTaken(segment, ToFind, entry);
      std::size_t closeWindows = 0;
      for (std::size_t k = 0; k < segment.windows; ++k) {
        if (((result.close >> k) & 1) != 0) {
          want[k] = 0;
          ++closeWindows;
        }
      }
      const std::string what = "apart model, word " + ToFind + ", entry " + std::to_string(entry);
      ASSERT_TRUE(SameMasks(what, segment, result.taken, want));
      if (closeWindows == 0) {  // then every occurrence is written
        std::string expected = segment.bytes;
        ModelWriteTaken(expected.data(), segment.windows, want, SameLengthReplacement(ToFind));
        ASSERT_TRUE(SameBytes(result.bytes, expected)) << what;
      }
    }
  }
}

// The masked write over the matcher's taken places, words of every length.
class WriteTakenKernel : public testing::TestWithParam<Kernels> {};

TEST_P(WriteTakenKernel, WritesWhatTheModelWrites) {
  const Isa isa = GetParam().isa;
  SKIP_UNLESS_RUNS(isa, "masked write");
  const TakenScan scans = GetParam().taken;
  WriteTakenFunction* const write = scans.write;
  std::mt19937 random(7);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& ToFind : Words) {
      if (ToFind.size() > scans.writeMaxLength) {
        continue;  // the matcher writes those itself
      }
      const Segment segment = RandomSegment(random, ToFind);
      const StartMasks taken = ReferenceTaken(segment, ToFind, RandomEntry(random, ToFind));
      const std::string ToReplace = SameLengthReplacement(ToFind);
      std::string got = segment.bytes;
      std::string want = segment.bytes;
      write(got.data(), segment.windows, taken, ToReplace);
      ModelWriteTaken(want.data(), segment.windows, taken, ToReplace);
      ASSERT_TRUE(SameBytes(got, want)) << NameOf(isa) << " masked write, word " << ToFind;
    }
  }
}

// AVX2 blends under byte masks, AVX-512 BW writes under its mask registers.
INSTANTIATE_TEST_SUITE_P(Levels, WriteTakenKernel,
                         testing::ValuesIn(LevelsWithOwn<WriteTakenFunction>(
                             [](const Kernels& level) { return level.taken.write; })),
                         LevelName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WriteTakenKernel);  // no level of the build has one

// Written over the matcher's taken places, a replacement as long as the word gives the plain
// matcher's output.
TEST(WriteTakenModel, GivesTheMatchersOutput) {
  std::mt19937 random(8);
  for (unsigned round = 0; round < Rounds; ++round) {
    for (const std::string& ToFind : Words) {
      const Segment segment = RandomSegment(random, ToFind);
      const std::string ToReplace = SameLengthReplacement(ToFind);
      std::string got = segment.bytes;
      ModelWriteTaken(got.data(), segment.windows, ReferenceTaken(segment, ToFind, 0), ToReplace);
      // The plain matcher's output over the windows and as far as their last occurrence can
      // reach: every occurrence it takes there starts in the windows.
      const std::string head =
          segment.bytes.substr(0, segment.windows * WindowSize + ToFind.size() - 1);
      ASSERT_TRUE(
          SameBytes(got.substr(0, head.size()), ReferenceSubstitute(head, ToFind, ToReplace)))
          << "write model, word " << ToFind;
    }
  }
}

}  // namespace
