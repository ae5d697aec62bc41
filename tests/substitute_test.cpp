#include "substitute.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "reference_substitute.h"

namespace {

WordBuffer Word(std::string_view text) {
  WordBuffer word{};
  std::memcpy(word.data(), text.data(), text.size());
  return word;
}

struct Outcome {
  StreamStatus status;
  std::string output;
};

// Runs SubstituteStream between two binary temporary files, so every byte comes back as written.
Outcome Substitute(std::string_view input, std::string_view toFind, std::string_view toReplace,
                   StartScan scan = StartScan::Widest) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  EXPECT_NE(in, nullptr);
  EXPECT_NE(out, nullptr);
  if (in == nullptr || out == nullptr) {
    return {StreamStatus::ReadFailed, {}};
  }
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
  std::rewind(in);
  const StreamStatus status = SubstituteStream(in, out, Word(toFind), Word(toReplace), scan);
  std::rewind(out);
  std::string output;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;) {
    output.append(chunk, got);
  }
  std::fclose(in);
  std::fclose(out);
  return {status, output};
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// On Windows SubstituteStream reads the input's CR LF line ends as new-lines; the output stream
// in text mode would write them back as CR LF, but the tests' binary one does not.
std::string AsReadOnThisPlatform(std::string text) {
#ifdef _WIN32
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
    text.erase(at, 1);
  }
#endif
  return text;
}

struct Case {
  const char* name;
  std::string input;
  std::string toFind;
  std::string toReplace;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const std::string Word39 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM";

class SubstituteTable : public testing::TestWithParam<Case> {};

TEST_P(SubstituteTable, GivesTheMatchersOutput) {
  const Case& c = GetParam();
  const Outcome outcome = Substitute(c.input, c.toFind, c.toReplace);
  EXPECT_EQ(outcome.status, StreamStatus::Complete);
  EXPECT_EQ(outcome.output, AsReadOnThisPlatform(c.expected));
  EXPECT_EQ(ReferenceSubstitute(c.input, c.toFind, c.toReplace), c.expected)
      << "the reference disagrees with the table";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTable,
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
        Case{"one_character_word", "banana", "a", "b", "bbnbnb"},
        Case{"shorter_replacement", "a sad day", "sad", "x", "a x day"},
        Case{"longer_replacement", "a sad day", "sad", "delightful", "a delightful day"},
        Case{"empty_replacement_deletes", "a sad day, sad", "sad", "", "a  day, "},
        Case{"longest_word", "<" + Word39 + ">" + Word39, Word39, "w", "<w>w"},
        Case{"longest_word_one_short", Word39.substr(0, 38) + "!", Word39, "w",
             Word39.substr(0, 38) + "!"},
        Case{"high_bytes", Bytes({'x', 0xE9, 0xFF, 0x80, 'y', 0xE9, 0xFF}), Bytes({0xE9, 0xFF}),
             Bytes({0xC3, 0xA9}), Bytes({'x', 0xC3, 0xA9, 0x80, 'y', 0xC3, 0xA9})},
        Case{"nul_bytes_copied", std::string("s\0sad\0", 6), "sad", "fun",
             std::string("s\0fun\0", 6)},
        Case{"empty_word_copies", "sad", "", "fun", "sad"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Occurrences and partial occurrences that straddle the edge between two blocks.
TEST(SubstituteBlockEdges, WordsCutAtEveryPoint) {
  for (const std::string& word :
       {std::string("a"), std::string("sad"), std::string("ab"), Word39}) {
    for (std::size_t cut = 0; cut <= word.size(); ++cut) {
      const std::string head(StreamBlockSize - cut, '.');
      for (const std::string& middle : {word, word.substr(0, word.size() - 1) + "?"}) {
        for (const std::string& tail : {std::string(), std::string("."), word}) {
          const std::string input = head + middle + tail;
          const Outcome outcome = Substitute(input, word, "<>");
          ASSERT_EQ(outcome.status, StreamStatus::Complete);
          ASSERT_EQ(outcome.output, ReferenceSubstitute(input, word, "<>"))
              << "word " << word << ", cut " << cut << ", middle " << middle << ", tail " << tail;
        }
      }
    }
  }
}

// Random texts over a few letters, so partial matches are frequent, against the plain matcher,
// with each scan for possible starts that this processor runs.
TEST(SubstituteRandomized, AgreesWithTheReference) {
  const std::string textAlphabet = Bytes({'a', 'b', 'c', ' ', '\n', 0x00, 0xFF});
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
    const std::string toFind = pick(wordAlphabet, 1 + random() % (seed % 4 == 0 ? 39 : 4));
    const std::string toReplace = pick(wordAlphabet, random() % 6);
    std::string input = pick(textAlphabet, sizes[seed % std::size(sizes)]);
    // Plant whole and broken occurrences, some across a block edge.
    for (int planted = 0; planted < 8 && !input.empty(); ++planted) {
      const std::size_t at = planted % 2 == 0 && input.size() > StreamBlockSize
                                 ? StreamBlockSize - random() % (toFind.size() + 1)
                                 : random() % input.size();
      const std::string piece =
          planted % 3 == 2 ? toFind.substr(0, random() % toFind.size()) : toFind;
      input.replace(at, std::min(piece.size(), input.size() - at), piece);
    }
    const std::string expected = ReferenceSubstitute(input, toFind, toReplace);
    for (const StartScan scan : {StartScan::Portable, StartScan::Sse2, StartScan::Avx2}) {
      if (!CanRun(scan)) {
        continue;
      }
      const Outcome outcome = Substitute(input, toFind, toReplace, scan);
      ASSERT_EQ(outcome.status, StreamStatus::Complete) << "seed " << seed;
      ASSERT_EQ(outcome.output, expected) << "seed " << seed << ", scan " << static_cast<int>(scan);
    }
  }
}

TEST(SubstituteErrors, ReadFailureIsReported) {
  // A stream opened only for writing cannot be read from.
  constexpr const char* path = "substitute_test_write_only.tmp";
  std::FILE* writeOnly = std::fopen(path, "w");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(writeOnly, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(SubstituteStream(writeOnly, out, Word("sad"), Word("fun")), StreamStatus::ReadFailed);
  std::fclose(writeOnly);
  std::fclose(out);
  std::remove(path);
}

#ifdef __linux__
TEST(SubstituteErrors, WriteFailureIsReported) {
  std::FILE* in = std::tmpfile();
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);  // every write reaches the device
  std::fputs("a sad day", in);
  std::rewind(in);
  EXPECT_EQ(SubstituteStream(in, full, Word("sad"), Word("fun")), StreamStatus::WriteFailed);
  std::fclose(in);
  std::fclose(full);
}
#endif

}  // namespace
