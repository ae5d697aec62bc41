#include "substitute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel_models.h"
#include "reference_substitute.h"
#include "temporary_file.h"
#include "text_kind.h"

// The statuses by name, where a check fails (found by GoogleTest beside the type).
void PrintTo(StreamStatus status, std::ostream* os);
void PrintTo(StreamStatus status, std::ostream* os) {
  *os << (status == StreamStatus::Complete     ? "Complete"
          : status == StreamStatus::ReadFailed ? "ReadFailed"
                                               : "WriteFailed");
}

namespace {

WordBuffer Word(std::string_view text) {
  WordBuffer word{};
  std::memcpy(word.data(), text.data(), text.size());
  return word;
}

// A binary temporary file that holds `bytes`, read from its start.
std::FILE* FileHolding(std::string_view bytes) {
  std::FILE* file = TemporaryFile();
  EXPECT_NE(file, nullptr);
  if (file != nullptr) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::rewind(file);
  }
  return file;
}

std::string ContentsOf(std::FILE* file) {
  std::rewind(file);
  std::string contents;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    contents.append(chunk, got);
  }
  return contents;
}

// Bytes as printable text: a log that holds NUL, CR or LF bytes, or bytes above 0x7F, is cut
// short or read as binary.
std::string Escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else if (byte == '\r' || byte == '\n' || byte == '\t') {
      text += byte == '\r' ? "\\r" : byte == '\n' ? "\\n" : "\\t";
    } else {
      constexpr char Hex[] = "0123456789abcdef";
      text += "\\x";
      text += Hex[byte >> 4];
      text += Hex[byte & 0xF];
    }
  }
  return text;
}

// Where an output first differs from the one expected: a failure message that prints both whole
// (GoogleTest's diff of two long texts) would take gigabytes.
std::string FirstDifference(const std::string& got, const std::string& want) {
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  const std::size_t from = at < 8 ? 0 : at - 8;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(at) + ": got \"" +
         Escaped(std::string_view(got).substr(std::min(from, got.size()), 24)) + "\", want \"" +
         Escaped(std::string_view(want).substr(std::min(from, want.size()), 24)) +
         "\" (from byte " + std::to_string(from) + ")";
}

// The ways that ran, with their counts of segments: "FewStarts 12, Apart 3".
std::string WaysRun(const SegmentWayCounts& counts) {
  std::string ways;
  for (const SegmentWayRow& row : SegmentWays) {
    const std::size_t count = counts[static_cast<std::size_t>(row.way)];
    if (count > 0) {
      ways += (ways.empty() ? "" : ", ") + std::string(row.name) + " " + std::to_string(count);
    }
  }
  return ways.empty() ? "no segment" : ways;
}

struct Outcome {
  StreamStatus status;
  std::string output;
};

// Runs SubstituteStream between two binary temporary files, so every byte comes back as written.
Outcome Substitute(std::string_view input, std::string_view ToFind, std::string_view ToReplace,
                   StreamChoices choices = {}) {
  std::FILE* in = FileHolding(input);
  std::FILE* out = TemporaryFile();
  EXPECT_NE(out, nullptr);
  if (in == nullptr || out == nullptr) {
    return {StreamStatus::ReadFailed, {}};
  }
  const StreamStatus status = SubstituteStream(in, out, Word(ToFind), Word(ToReplace), choices);
  std::string output = ContentsOf(out);
  std::fclose(in);
  std::fclose(out);
  return {status, output};
}

// Skips a test whose kernels this processor cannot run, by name. (Each set is a level this build
// carries, kernels.h, or the models: none that a build can never run is registered.)
#define SKIP_UNLESS_RUNS(kernels)                                                       \
  if (!CanRun(kernels)) {                                                               \
    GTEST_SKIP() << "this processor does not run the " << (kernels).name << " kernels"; \
  }

StreamChoices ChoicesFor(const KernelSet& kernels, LineEnds lineEnds = LineEnds::AsStored) {
  return {.lineEnds = lineEnds, .kernels = &kernels.kernels};
}

// A test run once for each set of kernels, named after it, and skipped where the processor
// lacks them.
class EachKernelSet : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { SKIP_UNLESS_RUNS(GetParam()); }
};

std::string KernelSetName(const testing::TestParamInfo<KernelSet>& info) {
  return info.param.name;
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Case {
  const char* name;
  std::string input;
  std::string ToFind;
  std::string ToReplace;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The longest word, of letters that do not repeat where the buffer allows.
std::string LongestWordOf(std::size_t length) {
  const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string word;
  for (std::size_t i = 0; i < length; ++i) {
    word += letters[i % letters.size()];
  }
  return word;
}
const std::string LongestWord = LongestWordOf(WordCapacity - 1);

// The limits the tool documents: a change of WordCapacity changes them, and this test, and the
// documents with it.
TEST(WordLimits, AreTheDocumentedOnes) {
  EXPECT_EQ(WordCapacity - 1, 39u);  // bytes
  EXPECT_EQ(Utf16WordUnits, 19u);    // UTF-16 units
}

// Bytes that no case's word holds, long enough that what follows them lies in the fast path's
// windows, and of a length that puts the windows at odd places.
const std::string Pad(3 * WindowSize + WordCapacity + 5, '.');

class SubstituteTable : public testing::TestWithParam<std::tuple<Case, KernelSet>> {};

// Each case as it is (its end is the input's end, after the careful path), after a pad (the
// same, after the fast path), and between two pads (through the fast path's windows), with each
// set of kernels; and again with every way through a segment forced that can be, checking that
// every segment went that way.
TEST_P(SubstituteTable, GivesTheMatchersOutput) {
  const auto& [c, kernels] = GetParam();
  SKIP_UNLESS_RUNS(kernels);
  ASSERT_EQ(ReferenceSubstitute(c.input, c.ToFind, c.ToReplace), c.expected)
      << "the reference disagrees with the table";
  for (const auto& [before, after] :
       {std::pair<std::string, std::string>{"", ""}, {Pad, ""}, {Pad, Pad}, {"", Pad}}) {
    const std::string input = before + c.input + after;
    const std::string expected = before + c.expected + after;
    SegmentWayCounts chosen{};
    StreamChoices choices = ChoicesFor(kernels);
    choices.waysRun = &chosen;
    const Outcome outcome = Substitute(input, c.ToFind, c.ToReplace, choices);
    EXPECT_EQ(outcome.status, StreamStatus::Complete);
    EXPECT_TRUE(outcome.output == expected)
        << FirstDifference(outcome.output, expected) << "; pad before " << before.size()
        << ", after " << after.size() << "; ways run: " << WaysRun(chosen);
    const SegmentWaySet has = WaysOfRun(Word(c.ToFind), Word(c.ToReplace), choices);
    for (const SegmentWayRow& row : SegmentWays) {
      const auto index = static_cast<std::size_t>(row.way);
      if (!row.forced || !has[index]) {
        continue;
      }
      SegmentWayCounts counts{};
      choices.forcedWay = &row.way;
      choices.waysRun = &counts;
      const Outcome forced = Substitute(input, c.ToFind, c.ToReplace, choices);
      choices.forcedWay = nullptr;
      EXPECT_TRUE(forced.output == expected)
          << FirstDifference(forced.output, expected) << "; " << row.name << " forced, pad before "
          << before.size() << ", after " << after.size();
      std::size_t segments = 0;
      for (const std::size_t count : counts) {
        segments += count;
      }
      const std::string_view name = row.name;
      EXPECT_EQ(counts[index], segments)
          << name << " forced, yet other ways ran: " << WaysRun(counts);
      if (!before.empty() && !after.empty()) {
        EXPECT_GT(segments, 0U) << name << " forced: no segment between the pads";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTable,
    testing::Combine(
        testing::Values(
            Case{"empty", "", "sad", "fun", ""},
            Case{"inside_a_line", "I am sad today", "sad", "fun", "I am fun today"},
            Case{"at_the_very_end", "I am sad", "sad", "fun", "I am fun"},
            Case{"partial_at_the_end", "I am sa", "sad", "fun", "I am sa"},
            Case{"inside_a_word", "sadness", "sad", "fun", "funness"},
            Case{"case_matters", "Sad", "sad", "fun", "Sad"},
            Case{"start_inside_failed_match", "ssad", "sad", "fun", "ssad"},
            Case{"restart_after_failure", "sasad", "sad", "fun", "sasad"},
            Case{"right_after_a_match", "sadsad", "sad", "fun", "funsad"},
            Case{"three_in_a_row", "sadsadsad", "sad", "fun", "funsadfun"},
            Case{"separated", "sad sad", "sad", "fun", "fun fun"},
            Case{"line_ends_break_matches", "sa\nd sad\r\n", "sad", "fun", "sa\nd fun\r\n"},
            Case{"one_character_run", "aaa", "a", "b", "bab"},
            Case{"dense_starts",
                 "aaab" + std::string(62, 'a') + "b aab" + std::string(17, 'a') + "b", "aab", "AAB",
                 "aaab" + std::string(60, 'a') + "AAB AAB" + std::string(17, 'a') + "b"},
            Case{"one_character_word", "banana", "a", "b", "bbnbnb"},
            Case{"shorter_replacement", "a sad day", "sad", "x", "a x day"},
            Case{"longer_replacement", "a sad day", "sad", "delightful", "a delightful day"},
            Case{"empty_replacement_deletes", "a sad day, sad", "sad", "", "a  day, "},
            Case{"longest_word", "<" + LongestWord + ">" + LongestWord, LongestWord, "w", "<w>w"},
            Case{"longest_word_one_short", LongestWord.substr(0, WordCapacity - 2) + "!",
                 LongestWord, "w", LongestWord.substr(0, WordCapacity - 2) + "!"},
            Case{"longest_replacement", "a sad day", "sad", LongestWord,
                 "a " + LongestWord + " day"},
            Case{"high_bytes", Bytes({'x', 0xE9, 0xFF, 0x80, 'y', 0xE9, 0xFF}), Bytes({0xE9, 0xFF}),
                 Bytes({0xC3, 0xA9}), Bytes({'x', 0xC3, 0xA9, 0x80, 'y', 0xC3, 0xA9})},
            Case{"nul_bytes_copied", std::string("s\0sad\0", 6), "sad", "fun",
                 std::string("s\0fun\0", 6)},
            Case{"empty_word_copies", "sad", "", "fun", "sad"}),
        testing::ValuesIn(AllKernelSets())),
    [](const testing::TestParamInfo<std::tuple<Case, KernelSet>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Occurrences and partial occurrences that straddle the edge between two blocks.
TEST(SubstituteBlockEdges, WordsCutAtEveryPoint) {
  for (const std::string& word :
       {std::string("a"), std::string("sad"), std::string("ab"), LongestWord}) {
    for (std::size_t cut = 0; cut <= word.size(); ++cut) {
      const std::string head(StreamBlockSize - cut, '.');
      for (const std::string& middle : {word, word.substr(0, word.size() - 1) + "?"}) {
        for (const std::string& tail : {std::string(), std::string("."), word}) {
          const std::string input = head + middle + tail;
          const Outcome outcome = Substitute(input, word, "<>");
          ASSERT_EQ(outcome.status, StreamStatus::Complete);
          const std::string expected = ReferenceSubstitute(input, word, "<>");
          ASSERT_TRUE(outcome.output == expected)
              << FirstDifference(outcome.output, expected) << "; word " << word << ", cut " << cut
              << ", middle " << middle << ", tail " << tail;
        }
      }
    }
  }
}

// A block with no occurrence before its first segment's end goes out as it came, so far: runs of
// the first character that end at every place around that edge, some closed by an occurrence,
// with the matcher's place carried over the edge from a broken match.
TEST(SubstituteBlockEdges, RunsAroundTheFirstSegmentEdge) {
  const std::pair<std::string, std::string> words[] = {{"ab", "abc"}, {"aab", "X"}, {"aba", ""}};
  for (const auto& [ToFind, ToReplace] : words) {
    const std::size_t edge =
        WindowSize * std::min(SegmentWindows, (StreamBlockSize - ToFind.size() - 1) / WindowSize);
    for (std::size_t run = 1; run <= 4; ++run) {
      for (std::size_t end = edge - 4; end <= edge + 2; ++end) {
        const std::string input = std::string(end - run, '.') + std::string(run, 'a') + "b" +
                                  std::string(StreamBlockSize, '.');
        const Outcome outcome = Substitute(input, ToFind, ToReplace);
        const std::string expected = ReferenceSubstitute(input, ToFind, ToReplace);
        ASSERT_TRUE(outcome.output == expected)
            << FirstDifference(outcome.output, expected) << "; word " << ToFind << ", run " << run
            << ", ending at " << end;
      }
    }
  }
}

// A one-character word whose replacement is longer: its occurrences every other byte backwards
// from the last byte of a window, so many that the output reaches a whole block just as the next
// window starts, which writes the block out first. The byte after the occurrence has gone out
// with it, and must not be put in place again.
TEST(SubstituteBlockEdges, OutputFillsABlockRightAfterAnOccurrence) {
  for (std::size_t windows = 1; (windows + 1) * WindowSize < StreamBlockSize; ++windows) {
    const std::size_t room = StreamBlockSize - 1 - windows * WindowSize;
    for (std::size_t grows = 1; grows < WordCapacity - 1; ++grows) {
      const std::size_t occurrences = room / grows;
      if (room % grows != 0 || occurrences > (WindowSize / 2) * windows) {
        continue;
      }
      std::string input(2 * StreamBlockSize + 100, '.');
      for (std::size_t i = 0; i < occurrences; ++i) {
        input[StreamBlockSize + windows * WindowSize - 1 - 2 * i] = 'a';
      }
      const std::string ToReplace(grows + 1, 'b');
      const Outcome outcome = Substitute(input, "a", ToReplace);
      const std::string expected = ReferenceSubstitute(input, "a", ToReplace);
      ASSERT_TRUE(outcome.output == expected) << FirstDifference(outcome.output, expected);
      return;
    }
  }
  FAIL() << "no layout fits this block size";
}

// Runs of the word's first character of every length up to 70, each closed by another letter:
// possible starts at almost every byte for many segments in a row, where the matcher takes its
// dense ways (and, where the processor has it, the taken scan).
class SubstituteDense : public EachKernelSet {};

TEST_P(SubstituteDense, RunsOfTheFirstCharacter) {
  const KernelSet& kernels = GetParam();
  std::string input;
  while (input.size() < 3 * StreamBlockSize / 2 + 40000) {
    for (std::size_t run = 1; run <= 70; ++run) {
      input += std::string(run, 'a') + (run % 3 == 0 ? "c" : "b");
    }
  }
  const std::pair<std::string, std::string> words[] = {
      {"aab", "AAB"},
      {"ab", "XY"},
      {"aa", "BB"},
      {"aba", "ABA"},
      {"aaaab", "AAAAB"},
      {"aaab", "Q"},
      {"aab", "xyzw"},
      {std::string(16, 'a') + "b", ""},
      {std::string(WordCapacity - 2, 'a') + "c", std::string(WordCapacity - 1, 'X')},
      {std::string(WordCapacity - 1, 'a'), std::string(WordCapacity - 1, 'Y')},
  };
  for (const auto& [ToFind, ToReplace] : words) {
    const std::string expected = ReferenceSubstitute(input, ToFind, ToReplace);
    const Outcome outcome = Substitute(input, ToFind, ToReplace, ChoicesFor(kernels));
    ASSERT_TRUE(outcome.output == expected)
        << FirstDifference(outcome.output, expected) << "; word " << ToFind;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SubstituteDense, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

// Words of two and three characters replaced in place, in otherwise quiet text, where windows
// whose possible starts stand apart are taken whole: a piece with possible starts close together
// (or a lone occurrence) before every window edge, at places that shift from window to window,
// so that they meet the edges of windows, segments and blocks at every offset.
class SubstituteInPlace : public EachKernelSet {};

TEST_P(SubstituteInPlace, CloseStartsAroundWindowEdges) {
  const KernelSet& kernels = GetParam();
  const std::pair<std::string, std::vector<std::string>> words[] = {
      {"the", {"tthe", "ttthe", "thethe", "thet", "tthhe", "ththe", "the", "th", "t"}},
      {"ab", {"aab", "abab", "aaab", "aba", "ab", "a"}},
      {"aa", {"aaa", "aaaa", "aa a", "aa"}},
  };
  for (const auto& [ToFind, pieces] : words) {
    std::string ToReplace = ToFind;
    std::transform(ToReplace.begin(), ToReplace.end(), ToReplace.begin(),
                   [](char c) { return static_cast<char>(c - 'a' + 'A'); });
    for (const std::string& piece : pieces) {
      for (const std::size_t shifts : {7, 12}) {
        std::string input(StreamBlockSize + 3 * SegmentWindows * WindowSize, '.');
        for (std::size_t window = 1; (window + 1) * WindowSize < input.size(); ++window) {
          input.replace(window * WindowSize + window % shifts - 8, piece.size(), piece);
        }
        const std::string expected = ReferenceSubstitute(input, ToFind, ToReplace);
        const Outcome outcome = Substitute(input, ToFind, ToReplace, ChoicesFor(kernels));
        ASSERT_TRUE(outcome.output == expected) << FirstDifference(outcome.output, expected)
                                                << "; word " << ToFind << ", piece " << piece;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SubstituteInPlace, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

// Random texts over a few letters, so partial matches are frequent, against the plain matcher,
// each set of kernels; every other seed reads CR LF as a new-line and writes a new-line as CR LF.
class SubstituteRandomized : public EachKernelSet {};

TEST_P(SubstituteRandomized, AgreesWithTheReference) {
  const KernelSet& kernels = GetParam();
  const std::string textAlphabet = Bytes({'a', 'b', 'c', ' ', '\r', '\n', 0x00, 0xFF});
  const std::string wordAlphabet = Bytes({'a', 'b', 'c', 0xFF});  // a word holds no NUL
  const std::size_t sizes[] = {0,
                               1,
                               2,
                               17,
                               999,
                               StreamBlockSize - 1,
                               StreamBlockSize,
                               StreamBlockSize + 1,
                               3 * StreamBlockSize + 7};
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&](const std::string& alphabet, std::size_t length) {
      std::string text(length, '\0');
      for (char& c : text) {
        c = alphabet[random() % alphabet.size()];
      }
      return text;
    };
    const std::string ToFind =
        pick(wordAlphabet, 1 + random() % (seed % 4 == 0 ? WordCapacity - 1 : 4));
    const std::string ToReplace = pick(wordAlphabet, random() % 6);
    // Every fifth text is mostly the word's first character, so that possible starts are dense.
    const std::string denseAlphabet = std::string(6, ToFind[0]) + textAlphabet;
    std::string input =
        pick(seed % 5 == 3 ? denseAlphabet : textAlphabet, sizes[seed % std::size(sizes)]);
    // Plant whole and broken occurrences, some across a block edge.
    for (int planted = 0; planted < 8 && !input.empty(); ++planted) {
      const std::size_t at = planted % 2 == 0 && input.size() > StreamBlockSize
                                 ? StreamBlockSize - random() % (ToFind.size() + 1)
                                 : random() % input.size();
      const std::string piece =
          planted % 3 == 2 ? ToFind.substr(0, random() % ToFind.size()) : ToFind;
      input.replace(at, std::min(piece.size(), input.size() - at), piece);
    }
    const LineEnds lineEnds = seed % 2 == 0 ? LineEnds::AsStored : LineEnds::CrLfAsNewLine;
    const std::string expected = lineEnds == LineEnds::AsStored
                                     ? ReferenceSubstitute(input, ToFind, ToReplace)
                                     : ReferenceExpandNewLines(ReferenceSubstitute(
                                           ReferenceFoldCrLf(input), ToFind, ToReplace));
    const Outcome outcome = Substitute(input, ToFind, ToReplace, ChoicesFor(kernels, lineEnds));
    ASSERT_EQ(outcome.status, StreamStatus::Complete) << "seed " << seed;
    ASSERT_TRUE(outcome.output == expected)
        << FirstDifference(outcome.output, expected) << "; seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SubstituteRandomized, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

// CR LF read as a new-line, with words that hold line ends or replace an occurrence by nothing
// (which can bring a CR next to a new-line), where the text cannot be matched as stored.
TEST(SubstituteCrLf, WordsWithLineEndsAndEmptyReplacements) {
  const std::string inputs[] = {"a\r\nb\nc\rd\r\r\n", "\rx\n", "x\r\nx\r", "\r\n\n\r\rx\r\n" + Pad};
  const std::pair<std::string, std::string> words[] = {
      {"x", ""}, {"\n", "N"}, {"\r", "R"}, {"a\r", "A"}, {"b\nc", "BC"}, {"x", "y\r"}, {"x", "y"}};
  for (const std::string& input : inputs) {
    for (const auto& [ToFind, ToReplace] : words) {
      const std::string expected =
          ReferenceExpandNewLines(ReferenceSubstitute(ReferenceFoldCrLf(input), ToFind, ToReplace));
      const Outcome outcome =
          Substitute(input, ToFind, ToReplace, {.lineEnds = LineEnds::CrLfAsNewLine});
      EXPECT_TRUE(outcome.output == expected)
          << FirstDifference(outcome.output, expected) << "; word " << ToFind;
    }
  }
}

// Text with CR LF line ends whose blocks go out as they were read (Trick::AsRead) or changed in
// place (Trick::InPlace), so that only the test for a lone new-line tells whether a block is
// expanded: one lone new-line at a block's first bytes, at a segment's edge, in a block's tail or
// its last byte, right after an occurrence or a broken match whose characters are held across a
// block's edge, or none, or a CR LF across a block's edge. Each must go out as CR LF. The words:
// absent ones that change the length, and ones as long, absent or not.
class SubstituteAsReadCrLf : public testing::TestWithParam<KernelSet> {};

TEST_P(SubstituteAsReadCrLf, WritesEachLoneNewLineAsCrLf) {
  const KernelSet& kernels = GetParam();
  SKIP_UNLESS_RUNS(kernels);
  std::string lines;
  while (lines.size() < 3 * StreamBlockSize) {
    lines += "some words, no more\r\n";
  }
  constexpr std::size_t Segment = SegmentWindows * WindowSize;
  const std::size_t B = StreamBlockSize;
  struct Case {
    std::size_t at;  // where `bytes` go over the lines
    std::string bytes;
    std::string what;
  };
  std::vector<Case> cases;
  // The second segment of a block is the first the rare scan looks over (after one with none).
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, Segment - 1, Segment,
                               Segment + 1, 2 * Segment, 2 * Segment + 1, B / 2, B - 80, B - 2,
                               B - 1, B, B + 1, 2 * B - 1, 2 * B, lines.size() - 1}) {
    // The byte before is no CR.
    cases.push_back(at == 0 ? Case{0, "\n", "a lone new-line at 0"}
                            : Case{at - 1, "x\n", "a lone new-line at " + std::to_string(at)});
  }
  cases.push_back({B - 1, "\r\n", "a CR LF across the first block's edge"});
  cases.push_back({B - 1, "zq\n", "a lone new-line after an occurrence across a block's edge"});
  cases.push_back({B - 2, "zq\n", "a lone new-line after an occurrence at a block's end"});
  cases.push_back({B - 2, "\rz\n", "a lone new-line after a broken match held after a CR"});
  cases.push_back({B - 3, "zyx\n", "a lone new-line after a longer broken match held"});
  cases.push_back({0, "", "no lone new-line"});
  for (const Case& edit : cases) {
    if (edit.at + edit.bytes.size() > lines.size()) {
      continue;  // blocks smaller than a segment
    }
    std::string input = lines;
    input.replace(edit.at, edit.bytes.size(), edit.bytes);
    for (const auto& [ToFind, ToReplace] : {std::pair<std::string, std::string>{"zq", "Q"},
                                            {"zyxwvutsrqpo", "QQ"},
                                            {"zq", "ZQ"},
                                            {"zyxwvutsrqpo", "ZYXWVUTSRQPO"}}) {
      const std::string expected =
          ReferenceExpandNewLines(ReferenceSubstitute(ReferenceFoldCrLf(input), ToFind, ToReplace));
      const Outcome outcome =
          Substitute(input, ToFind, ToReplace, ChoicesFor(kernels, LineEnds::CrLfAsNewLine));
      ASSERT_TRUE(outcome.output == expected)
          << FirstDifference(outcome.output, expected) << "; " << edit.what << ", word " << ToFind
          << " -> " << ToReplace;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SubstituteAsReadCrLf, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

LineEndScans WidestScans() {
  return WidestKernels().lineEnds;
}

// Reads of every small size, so that CR LF pairs and lone CRs fall across the edges of reads.
TEST(ReadText, ReadsCrLfAsNewLineAcrossReads) {
  const std::string inputs[] = {
      "",         "\r",   "\n",     "\r\n",   "a\r\nb",         "\r\r\n",
      "\r\n\r\n", "\n\r", "a\rb\r", "\r\r\r", "x\x1ay\r\n\x1a", "ab\r\ncd\r\nef"};
  for (const std::string& input : inputs) {
    for (const LineEnds lineEnds : {LineEnds::AsStored, LineEnds::CrLfAsNewLine}) {
      for (std::size_t wanted = 2; wanted <= 5; ++wanted) {
        std::FILE* in = FileHolding(input);
        ASSERT_NE(in, nullptr);
        std::string read;
        char into[8];
        for (TextReadState state; !state.ended;) {
          read.append(into, ReadText(in, into, wanted, lineEnds, WidestScans(), state));
        }
        std::fclose(in);
        EXPECT_EQ(read, lineEnds == LineEnds::AsStored ? input : ReferenceFoldCrLf(input))
            << "input of " << input.size() << " bytes, read " << wanted << " at a time";
      }
    }
  }
}

// Writes of texts with new-lines here and there, also longer than the piece the writer expands at
// a time, whole and (the short ones) cut in two at every place, so that a CR LF falls across two
// writes or two pieces. What waits for the flush never reaches a write edge of the output, and a
// text that is expanded from the start goes out up to its last edge before the flush.
TEST(WriteText, WritesNewLinesAsCrLf) {
  const std::string inputs[] = {"",
                                "\n",
                                "\r",
                                "\r\n",
                                "a\nb\n",
                                "\n\n\r",
                                "a\r\r\nb\n\r\n",
                                "no line end",
                                std::string(200 * 1024, 'x') + "\n" + std::string(70000, '\n'),
                                std::string(64 * 1024 - 1, 'x') + "\r\n\n" + std::string(99, 'y')};
  for (const std::string& input : inputs) {
    for (const LineEnds lineEnds :
         {LineEnds::AsStored, LineEnds::CrLfAsNewLine, LineEnds::LoneNewLineAsCrLf}) {
      const std::string expected = lineEnds == LineEnds::AsStored ? input
                                   : lineEnds == LineEnds::CrLfAsNewLine
                                       ? ReferenceExpandNewLines(input)
                                       : ReferenceExpandNewLines(ReferenceFoldCrLf(input));
      for (std::size_t cut = input.size() <= 16 ? 0 : input.size(); cut <= input.size(); ++cut) {
        std::FILE* out = TemporaryFile();
        ASSERT_NE(out, nullptr);
        TextWriteState state;
        EXPECT_TRUE(WriteText(out, input.data(), cut, lineEnds, WidestScans(), state));
        EXPECT_TRUE(
            WriteText(out, input.data() + cut, input.size() - cut, lineEnds, WidestScans(), state));
        const std::size_t before = ContentsOf(out).size();
        EXPECT_LT(before % WriteEdge + state.waiting, WriteEdge)
            << "input of " << input.size() << " bytes cut at " << cut;
        if (cut == input.size() && lineEnds != LineEnds::AsStored && input.size() > WriteEdge) {
          EXPECT_EQ(before, expected.size() / WriteEdge * WriteEdge)
              << "input of " << input.size() << " bytes, line ends " << static_cast<int>(lineEnds);
        }
        EXPECT_TRUE(FlushText(out, state));
        EXPECT_TRUE(ContentsOf(out) == expected)
            << "input of " << input.size() << " bytes cut at " << cut << ", line ends "
            << static_cast<int>(lineEnds);
        std::fclose(out);
      }
    }
  }
}

// Inputs of 256 KiB whose ways are known: English-like sentences, log lines, random bytes, and
// runs of "a" closed by "b", each made the same every time.
std::string EnglishLike(std::size_t size) {
  const std::string_view sentences[] = {
      "The weather in the north was cold, and the river had frozen over in the night. ",
      "She said that they would come back to the house before the end of the week. ",
      "It is not easy to say what a good book is, but most of us know one when we read it. ",
      "There were three of them at the table, and none of them had eaten since the morning. ",
      "He wrote to his mother every Sunday, in a small hand, on both sides of the paper.\n",
      "In the spring the fields turned green again, and the children played outside. ",
      "Nobody knew where the old road went after it left the valley and climbed the hill.\n",
  };
  std::mt19937 random(11);
  std::string text;
  while (text.size() < size) {
    text += sentences[random() % std::size(sentences)];
  }
  text.resize(size);
  return text;
}

std::string LogLines(std::size_t size) {
  std::mt19937 random(13);
  std::string text;
  while (text.size() < size) {
    const bool error = random() % 5 == 0;
    text += "2026-12-21T10:" + std::to_string(10 + random() % 50) + ":00Z " +
            (error ? "ERROR" : "INFO") + " GET /items/" + std::to_string(random() % 100000) +
            " status=" + (error ? "500" : "200") + " took=" + std::to_string(random() % 900) +
            "ms\n";
  }
  text.resize(size);
  return text;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(17);
  std::string text(size, '\0');
  for (char& c : text) {
    c = static_cast<char>(random());
  }
  return text;
}

std::string DenseRuns(std::size_t size) {
  std::mt19937 random(19);
  std::string text;
  while (text.size() < size) {
    text += std::string(1 + random() % 30, 'a') + "b";
  }
  text.resize(size);
  return text;
}

// The ways the matcher chose by itself, for inputs whose way is known: a threshold moved, or its
// comparison turned, sends their segments another way. `way` must have run for at least `share`
// of the segments; where the kernels lack it, `otherwise`. Where the kernels' apart scan pays
// from fewer possible starts in 32 windows than `apartBelow` (a count the input's segments
// exceed), Apart runs instead.
struct ChosenWayCase {
  const char* name;
  std::string (*make)(std::size_t);
  std::string ToFind;
  std::string ToReplace;
  SegmentWay way;
  SegmentWay otherwise;
  double share;
  const char* decidedBy;  // what chooses it (substitute_core.h)
  std::size_t apartBelow;
};

class SubstituteChosenWays : public testing::TestWithParam<std::tuple<ChosenWayCase, KernelSet>> {};

void PrintTo(const ChosenWayCase& c, std::ostream* os) {
  *os << c.name;
}

// The way a case must go with a set of kernels.
SegmentWay WayOf(const ChosenWayCase& c, const KernelSet& kernels) {
  const SegmentWaySet has = WaysOfRun(Word(c.ToFind), Word(c.ToReplace), ChoicesFor(kernels));
  const bool apart = has[static_cast<std::size_t>(SegmentWay::Apart)] &&
                     kernels.kernels.taken.apartStartsIn32Windows < c.apartBelow;
  const SegmentWay chosen = apart ? SegmentWay::Apart : c.way;
  return has[static_cast<std::size_t>(chosen)] ? chosen : c.otherwise;
}

TEST_P(SubstituteChosenWays, GoEachInputsKnownWay) {
  const auto& [c, kernels] = GetParam();
  SKIP_UNLESS_RUNS(kernels);
  const std::string input = c.make(256 * 1024);
  SegmentWayCounts counts{};
  StreamChoices choices = ChoicesFor(kernels);
  choices.waysRun = &counts;
  const Outcome outcome = Substitute(input, c.ToFind, c.ToReplace, choices);
  const std::string expected = ReferenceSubstitute(input, c.ToFind, c.ToReplace);
  ASSERT_TRUE(outcome.output == expected) << FirstDifference(outcome.output, expected);
  const SegmentWay way = WayOf(c, kernels);
  std::size_t segments = 0;
  for (const std::size_t count : counts) {
    segments += count;
  }
  const std::size_t ran = counts[static_cast<std::size_t>(way)];
  EXPECT_GE(static_cast<double>(ran), c.share * static_cast<double>(segments))
      << RowOf(way).name << " ran " << ran << " of " << segments
      << " segments; ways run: " << WaysRun(counts) << ". Decided by " << c.decidedBy;
}

const ChosenWayCase ChosenWayCases[] = {
    {"absent_word_copy", EnglishLike, "zyxwvutsrqpo", "Q", SegmentWay::AsRead, SegmentWay::AsRead,
     0.9, "Trick::AsRead, and NoPossibleStart", 0},
    {"absent_word_in_place", EnglishLike, "xqj", "XQJ", SegmentWay::FewStarts,
     SegmentWay::FewStarts, 0.9, "ListedStartsIn32Windows in NoteSegmentStarts", 0},
    {"dense_in_place", DenseRuns, "aab", "AAB", SegmentWay::Taken, SegmentWay::DenseWholeOnly, 0.9,
     "DenseStartsPerWindow in NoteSegmentStarts", 0},
    {"dense_copy", DenseRuns, "aab", "X", SegmentWay::Taken, SegmentWay::CopyWindows, 0.9,
     "DenseStartsPerWindow in NoteSegmentStarts and NoteCopySegment", 0},
    {"english_the", EnglishLike, "the", "THE", SegmentWay::Apart, SegmentWay::ListedStarts, 0.5,
     "ApartThresholds and ListedStartsIn32Windows in NoteSegmentStarts", 0},
    {"english_of", EnglishLike, "of", "OF", SegmentWay::ListedStarts, SegmentWay::ListedStarts, 0.5,
     "ListedStartsIn32Windows and ApartThresholds (AVX2: Apart) in NoteSegmentStarts", 12},
    {"english_copy", EnglishLike, "the", "those", SegmentWay::CopyWindows, SegmentWay::CopyWindows,
     0.9, "DenseStartsPerWindow in NoteCopySegment", 0},
    {"log_error", LogLines, "ERROR", "error", SegmentWay::FewStarts, SegmentWay::FewStarts, 0.5,
     "ListedStartsIn32Windows in NoteSegmentStarts", 0},
    {"random_bytes", RandomBytes, "the", "THE", SegmentWay::FewStarts, SegmentWay::FewStarts, 0.9,
     "ListedStartsIn32Windows in NoteSegmentStarts", 0},
    {"one_character", EnglishLike, "e", "E", SegmentWay::OneCharacter, SegmentWay::OneCharacter,
     1.0, "the word's length in ChooseWay", 0},
};

// The cases with each set of kernels, where the build can run them: in blocks that hold whole
// segments, whose counts the choice is made from, and where the run has the case's way (a build
// may leave its trick out).
std::vector<std::tuple<ChosenWayCase, KernelSet>> ChosenWayRuns() {
  std::vector<std::tuple<ChosenWayCase, KernelSet>> runs;
  if (StreamBlockSize < 4 * SegmentWindows * WindowSize) {
    return runs;
  }
  for (const ChosenWayCase& c : ChosenWayCases) {
    for (const KernelSet& kernels : AllKernelSets()) {
      const SegmentWaySet has = WaysOfRun(Word(c.ToFind), Word(c.ToReplace), ChoicesFor(kernels));
      if (has[static_cast<std::size_t>(WayOf(c, kernels))]) {
        runs.emplace_back(c, kernels);
      }
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SubstituteChosenWays, testing::ValuesIn(ChosenWayRuns()),
    [](const testing::TestParamInfo<std::tuple<ChosenWayCase, KernelSet>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });
// None in the build with small blocks.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubstituteChosenWays);

// UTF-16 text written with one letter a code unit, so that the plain reference serves: 'a' and
// 'b', a CR and a LF ('r', 'n'), and U+010A ('C'), whose unit holds a LF byte.
std::string Utf16Of(std::string_view letters, TextKind order) {
  std::string bytes;
  for (const char letter : letters) {
    const char16_t unit = letter == 'r'   ? u'\r'
                          : letter == 'n' ? u'\n'
                          : letter == 'C' ? u'\u010A'
                                          : letter;
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += order == TextKind::Utf16Le ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

WordBuffer Utf16Word(std::string_view letters, TextKind order) {
  return Word(Utf16Of(letters, order));  // the buffer's zeros after it are the terminator unit
}

// SubstituteStream on UTF-16 text, with the first `ahead` bytes given as read ahead, after a
// byte-order mark of `mark` bytes.
Outcome SubstituteUtf16(std::string_view input, std::string_view ToFind, std::string_view ToReplace,
                        TextKind order, std::size_t ahead = 0, const Kernels* kernels = nullptr,
                        std::size_t mark = 0) {
  std::FILE* in = FileHolding(input.substr(mark + ahead));
  std::FILE* out = TemporaryFile();
  EXPECT_NE(out, nullptr);
  if (in == nullptr || out == nullptr) {
    return {StreamStatus::ReadFailed, {}};
  }
  StreamChoices choices;
  choices.utf16 = true;
  choices.mark = input.substr(0, mark);
  choices.readAhead = input.substr(mark, ahead);
  choices.kernels = kernels;
  const StreamStatus status =
      SubstituteStream(in, out, Utf16Word(ToFind, order), Utf16Word(ToReplace, order), choices);
  std::string output = ContentsOf(out);
  std::fclose(in);
  std::fclose(out);
  return {status, output};
}

// The one-pass rule on code units, in both byte orders, on random texts across block edges and
// with some of their bytes read ahead, an odd number too, now and then after a mark, with every
// set of kernels; some dense with possible starts, for the taken walk on units, some sparse.
TEST(SubstituteUtf16, AgreesWithTheReference) {
  std::vector<KernelSet> kernelSets = AllKernelSets();
  std::erase_if(kernelSets, [](const KernelSet& kernels) { return !CanRun(kernels); });
  std::mt19937 random(7);
  const std::string letters = "abrnC";
  const auto text = [&](std::size_t length) {
    std::string result;
    for (std::size_t i = 0; i < length; ++i) {
      result += letters[random() % letters.size()];
    }
    return result;
  };
  for (int round = 0; round < 300; ++round) {
    const std::size_t length =
        round % 50 == 0 ? StreamBlockSize / 2 + random() % 300 : random() % 600;
    std::string input = text(length);
    // Long words too, across windows and blocks; replacements of as many units, which are
    // written over the block read, and of other lengths; now and then an odd byte at the end.
    const std::string ToFind = text(1 + random() % (round % 7 == 0 ? Utf16WordUnits : 4));
    if (round % 5 == 3) {  // dense with ToFind's first unit over segments and blocks: the walk
      input = text(3000 + random() % 6000);
      for (char& letter : input) {
        letter = random() % 4 != 0 ? ToFind[0] : letter;
      }
    }
    if (round % 5 == 4) {  // sparse, a few occurrences over segments and blocks: the rare look
      input = std::string(3000 + random() % 6000, 'C');
      for (int planted = 0; planted < 3; ++planted) {
        input.replace(random() % (input.size() - ToFind.size()), ToFind.size(), ToFind);
      }
    }
    const std::string ToReplace = round % 3 == 0
                                      ? text(ToFind.size())
                                      : text(random() % (round % 7 == 1 ? Utf16WordUnits + 1 : 6));
    const std::string odd = round % 4 == 1 ? "x" : "";
    for (const TextKind order : {TextKind::Utf16Le, TextKind::Utf16Be}) {
      const std::string mark = round % 5 != 2               ? ""
                               : order == TextKind::Utf16Le ? "\xFF\xFE"
                                                            : "\xFE\xFF";
      const std::string bytes = mark + Utf16Of(input, order) + odd;
      const std::size_t ahead = std::min<std::size_t>(bytes.size() - mark.size(), random() % 9);
      const std::string expected =
          mark + Utf16Of(ReferenceSubstitute(input, ToFind, ToReplace), order) + odd;
      for (const KernelSet& kernels : kernelSets) {
        const Outcome outcome =
            SubstituteUtf16(bytes, ToFind, ToReplace, order, ahead, &kernels.kernels, mark.size());
        EXPECT_EQ(outcome.status, StreamStatus::Complete);
        ASSERT_TRUE(outcome.output == expected)
            << FirstDifference(outcome.output, expected) << "; word " << ToFind << " -> "
            << ToReplace << ", " << ahead << " bytes ahead, the " << kernels.name << " kernels";
      }
    }
  }
}

// Where a window adds the most to the output: every other unit a match of a one-unit word, or of
// a longer one, each replaced by the longest word, over many windows and blocks.
TEST(SubstituteUtf16, WindowsThatAddTheMost) {
  const std::string longest(Utf16WordUnits, 'b');
  const struct {
    std::string input, ToFind, ToReplace;
  } cases[] = {
      {std::string(9000, 'a'), "a", longest},
      {std::string(9000, 'a') + "C", "aa", longest},
      {std::string(9000, 'a') + "rn", "aaa", longest},
      {std::string(9000, 'a'), "a", ""},
  };
  for (const auto& c : cases) {
    const std::string expected =
        Utf16Of(ReferenceSubstitute(c.input, c.ToFind, c.ToReplace), TextKind::Utf16Le);
    const Outcome outcome = SubstituteUtf16(Utf16Of(c.input, TextKind::Utf16Le), c.ToFind,
                                            c.ToReplace, TextKind::Utf16Le);
    EXPECT_TRUE(outcome.output == expected)
        << FirstDifference(outcome.output, expected) << "; word " << c.ToFind;
  }
}

// A unit never starts at an odd byte, and a last odd byte comes out after what the match held.
TEST(SubstituteUtf16, KeepsToWholeUnits) {
  const std::string ab = Utf16Of("ab", TextKind::Utf16Le);
  const struct {
    std::string input, ToFind, ToReplace, expected;
  } cases[] = {
      {"x" + ab + std::string(1, '\0'), "ab", "b", "x" + ab + std::string(1, '\0')},
      {ab + "\n", "ab", "b", Utf16Of("b", TextKind::Utf16Le) + "\n"},
      {Utf16Of("a", TextKind::Utf16Le) + "\n", "ab", "b", Utf16Of("a", TextKind::Utf16Le) + "\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = SubstituteUtf16(c.input, c.ToFind, c.ToReplace, TextKind::Utf16Le);
    EXPECT_TRUE(outcome.output == c.expected) << FirstDifference(outcome.output, c.expected);
  }
}

TEST(KindOfText, FromTheFirstBytes) {
  const struct {
    std::string_view sample;
    bool goesOn;
    TextKind kind;
  } cases[] = {
      {"", false, TextKind::Ascii},
      {"plain text\r\n", false, TextKind::Ascii},
      {"\xFF\xFEs\0", false, TextKind::Utf16Le},
      {"\xFE\xFF\0s", false, TextKind::Utf16Be},
      {"\xFF\xFE\xE9", false, TextKind::Utf16Le},  // the mark decides over the rest
      {"\xEF\xBB\xBFtext", false, TextKind::Utf8},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", false, TextKind::Utf8},
      {"caf\xE9", false, TextKind::EightBit},  // code page 1252
      {"caf\xC3", true, TextKind::Utf8},       // cut by the sample's end
      {"caf\xE6\x97", true, TextKind::Utf8},
      {"caf\xC3", false, TextKind::EightBit},           // cut by the file's end
      {"\xC0\x80", false, TextKind::EightBit},          // overlong
      {"\xE0\x80\xAF", false, TextKind::EightBit},      // overlong
      {"\xE0\x9F\xBF", false, TextKind::EightBit},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false, TextKind::EightBit},  // overlong U+FFFF
      {"\xE0\xA0\x80", false, TextKind::Utf8},          // U+0800, the first of three bytes
      {"\xF0\x90\x80\x80", false, TextKind::Utf8},      // U+10000, the first of four
      {"\xED\xA0\x80", false, TextKind::EightBit},      // a surrogate
      {"\xF4\x90\x80\x80", false, TextKind::EightBit},  // above U+10FFFF
      {"\x80", false, TextKind::EightBit},              // a continuation byte alone
      {"\xC3(", false, TextKind::EightBit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(KindOfText(c.sample, c.goesOn)), static_cast<int>(c.kind))
        << "sample \"" << c.sample << "\", goes on " << c.goesOn;
  }
}

// UTF-16 without a mark: what `cmd /u /c "echo sad day> u.txt"` writes, and the same text
// big-endian, are taken; 8-bit text, binary data and text that breaks the rule are not.
TEST(KindOfText, Utf16WithoutAMark) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view sample;
    bool goesOn;
    TextKind kind;
  } cases[] = {
      {"s\0a\0d\0 \0d\0a\0y\0\r\0\n\0"sv, false, TextKind::Utf16Le},  // as cmd /u writes it
      {"\0s\0a\0d\0 \0d\0a\0y\0\r\0\n"sv, false, TextKind::Utf16Be},
      {"a\0\n\0b\0"sv, false, TextKind::Utf16Le},                    // a lone new-line
      {"\x0A\x01\x0D\x0A\x0A\x4E\n\0"sv, false, TextKind::Utf16Le},  // U+010A, U+0A0D, U+4E0A
      {"\t\0\f\0x\0\n\0"sv, false, TextKind::Utf16Le},               // tab and form feed
      {"\x3D\xD8\x00\xDE\n\0"sv, false, TextKind::Utf16Le},          // a surrogate pair
      {"x\0\n\0\r\0"sv, true, TextKind::Utf16Le},      // a CR LF cut by the sample's end
      {"x\0\n\0\x3D\xD8"sv, true, TextKind::Utf16Le},  // a pair cut so
      {"x\0\n\0y"sv, true, TextKind::Utf16Le},
      {"s\0a\0d\0"sv, false, TextKind::Ascii},       // no line end
      {"x\0\r\0"sv, false, TextKind::Ascii},         // a lone CR
      {"x\0\n\0\r\0"sv, false, TextKind::Ascii},     // cut by the file's end
      {"x\0\r\0y\0\n\0"sv, false, TextKind::Ascii},  // a CR before another unit
      {"x\0\n\0\r\0\r\0\n\0"sv, false, TextKind::Ascii},
      {"x\0\0\0\n\0"sv, false, TextKind::Ascii},    // a unit 0000
      {"x\0\x1A\0\n\0"sv, false, TextKind::Ascii},  // another control unit
      {"x\0\x0B\0\n\0"sv, false, TextKind::Ascii},
      {"\x3D\xD8x\0\n\0"sv, false, TextKind::EightBit},  // a high surrogate alone
      {"\x00\xDEx\0\n\0"sv, false, TextKind::EightBit},  // a low surrogate alone
      {"x\0\n\0\x3D\xD8"sv, false, TextKind::EightBit},
      {"x\0\n\0\xFE\xFF"sv, false, TextKind::EightBit},  // a mark in the wrong order
      {"x\0\n\0y"sv, false, TextKind::Ascii},            // an odd size
      {"x\n"sv, false, TextKind::Ascii},                 // 8-bit text
      {"caf\xE9\n"sv, false, TextKind::EightBit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(KindOfText(c.sample, c.goesOn)), static_cast<int>(c.kind))
        << "case " << &c - cases;
  }
}

TEST(MarkSize, OnlyTheMarkThatToldTheKind) {
  EXPECT_EQ(MarkSize("\xFF\xFEs", TextKind::Utf16Le), 2u);
  EXPECT_EQ(MarkSize("\xFE\xFF\0", TextKind::Utf16Be), 2u);
  EXPECT_EQ(MarkSize("\xEF\xBB\xBFs", TextKind::Utf8), 3u);
  EXPECT_EQ(MarkSize("s\0\n\0", TextKind::Utf16Le), 0u);  // UTF-16 without a mark
  EXPECT_EQ(MarkSize("caf\xC3\xA9", TextKind::Utf8), 0u);
  EXPECT_EQ(MarkSize("\xEF\xBB\xBF", TextKind::EightBit), 0u);
}

// The mark is written as stored and the matching starts after it, on both paths and in UTF-16;
// U+FEFF further on is a letter like any other.
TEST(SubstituteStream, MarkIsNeverMatched) {
  const std::string utf8Mark = "\xEF\xBB\xBF";
  const std::string utf16Mark = "\xFF\xFE";
  const struct {
    std::string mark;
    std::string text;
    std::string ToFind;
    std::string ToReplace;
    bool utf16;
    std::string expected;
  } cases[] = {
      {utf8Mark, "a", utf8Mark, "X", false, utf8Mark + "a"},
      {utf8Mark, "", utf8Mark, "", false, utf8Mark},
      {utf8Mark, "a", utf8Mark + "a", "XYZW", false, utf8Mark + "a"},
      {utf8Mark, "a", "\xBB\xBF", "X", false, utf8Mark + "a"},
      {utf8Mark, "a" + utf8Mark + "b", utf8Mark + "b", "XYZW", false, utf8Mark + "aXYZW"},
      {utf16Mark, std::string("a\0b\0", 4), utf16Mark, "X\0", true,
       utf16Mark + std::string("a\0b\0", 4)},
      {utf16Mark, "", utf16Mark, "", true, utf16Mark},
      {utf16Mark, std::string("a\0", 2) + utf16Mark, utf16Mark, "X\0", true,
       utf16Mark + std::string("a\0X\0", 4)},
  };
  for (const auto& c : cases) {
    StreamChoices choices;
    choices.mark = c.mark;
    choices.utf16 = c.utf16;
    const Outcome outcome = Substitute(c.text, c.ToFind, c.ToReplace, choices);
    EXPECT_EQ(outcome.status, StreamStatus::Complete);
    EXPECT_TRUE(outcome.output == c.expected) << FirstDifference(outcome.output, c.expected);
  }
}

TEST(StoreUtf8AsUtf16, GivesUnitsInTheFileOrder) {
  const struct {
    std::string word;
    TextKind order;
    bool stored;
    std::string_view bytes;  // with the terminator unit
  } cases[] = {
      {"sad", TextKind::Utf16Le, true, std::string_view("s\0a\0d\0\0\0", 8)},
      {"sad", TextKind::Utf16Be, true, std::string_view("\0s\0a\0d\0\0", 8)},
      {"\xC3\xA9\xC4\x8A", TextKind::Utf16Le, true, std::string_view("\xE9\0\x0A\x01\0\0", 6)},
      {"\xF0\x9F\x98\x80", TextKind::Utf16Be, true, std::string_view("\xD8\x3D\xDE\x00\0\0", 6)},
      {"", TextKind::Utf16Le, true, std::string_view("\0\0", 2)},
      {std::string(Utf16WordUnits, 'c'), TextKind::Utf16Le, true, {}},
      {std::string(Utf16WordUnits + 1, 'c'), TextKind::Utf16Le, false, {}},
      {std::string(Utf16WordUnits - 1, 'c') + "\xF0\x9F\x98\x80",
       TextKind::Utf16Le,
       false,
       {}},                                     // a pair past
      {"s\xE9", TextKind::Utf16Le, false, {}},  // not UTF-8
      {"\xED\xA0\x80", TextKind::Utf16Le, false, {}},
      {"\xE0\x9F\xBF", TextKind::Utf16Le, false, {}},  // overlong
  };
  for (const auto& c : cases) {
    WordBuffer into{};
    std::size_t units = 0;
    EXPECT_EQ(StoreUtf8AsUtf16(c.word, c.order, into.data(), into.size(), units), c.stored)
        << c.word;
    if (c.stored && !c.bytes.empty()) {
      EXPECT_EQ(std::string_view(into.data(), c.bytes.size()), c.bytes) << c.word;
      EXPECT_EQ(units, c.bytes.size() / 2 - 1) << c.word;
    }
  }
}

TEST(SubstituteErrors, ReadFailureIsReported) {
  // A stream opened only for writing cannot be read from.
  constexpr const char* path = "substitute_test_write_only.tmp";
  std::FILE* writeOnly = std::fopen(path, "w");
  std::FILE* out = TemporaryFile();
  ASSERT_NE(writeOnly, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(SubstituteStream(writeOnly, out, Word("sad"), Word("fun")), StreamStatus::ReadFailed);
  std::fclose(writeOnly);
  std::fclose(out);
  std::remove(path);
}

// The tests' temporary files stay apart when threads (or processes) take them at the same moment,
// as std::tmpfile's do not under Wine (temporary_file.h): each thread holds a few open at once,
// each with bytes of its own, and reads them back.
TEST(TemporaryFiles, EachIsItsOwnWhenTakenAtOnce) {
  constexpr int Threads = 8, Rounds = 8, Held = 8;
  std::latch start(Threads);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&start, &failed, t] {
      start.arrive_and_wait();
      for (int round = 0; round < Rounds; ++round) {
        std::array<std::FILE*, Held> files{};
        std::array<std::string, Held> texts;
        for (int k = 0; k < Held; ++k) {
          texts[k] = "thread " + std::to_string(t) + ", round " + std::to_string(round) +
                     ", file " + std::to_string(k);
          files[k] = TemporaryFile();
          if (files[k] == nullptr ||
              std::fwrite(texts[k].data(), 1, texts[k].size(), files[k]) != texts[k].size() ||
              std::fflush(files[k]) != 0) {
            ++failed;
          }
        }
        for (int k = 0; k < Held; ++k) {
          if (files[k] != nullptr) {
            failed += ContentsOf(files[k]) != texts[k];
            std::fclose(files[k]);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failed.load(), 0) << "of " << Threads * Rounds * Held << " files";
}

#ifdef __linux__
TEST(SubstituteErrors, WriteFailureIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);  // every write reaches the device
  // A small output fails at its one write at the end, a large one at its first whole block.
  for (const std::string& input :
       {std::string("a sad day"), std::string(3 * StreamBlockSize, 's')}) {
    std::FILE* in = FileHolding(input);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(SubstituteStream(in, full, Word("sad"), Word("fun")), StreamStatus::WriteFailed)
        << input.size() << " bytes";
    std::fclose(in);
  }
  std::fclose(full);
}
#endif

}  // namespace
