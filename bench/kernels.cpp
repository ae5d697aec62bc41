// The matcher's kernels one by one, at each level this processor runs, beside a copy of the same
// bytes (memcpy) in the same process, round by round: what each costs per byte, in copies.
//
//   kernel_bench TEXT [ROUNDS]
//
// TEXT is English text with lone new-lines (bench/make_corpus.py's english.txt); its first block
// serves, and the same block with CR LF line ends. A round runs each kernel over 256 MiB (the
// block again and again) and the copy over as many bytes, in turn; the table gives the median
// time, and the median of the rounds' own ratios, with the lowest and highest. Kernels and levels
// side by side in one run compare best: a shared machine moves the time of whole runs by up to
// twice (bench/README.md).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kernels.h"

namespace {

constexpr std::size_t Block = SWAPTEXT_BLOCK_SIZE;
constexpr std::size_t Segment = SegmentWindows * WindowSize;
constexpr std::size_t Slack = 4096;  // room past a block for the kernels' reads and writes
constexpr std::size_t Repeats = (256u << 20) / Block;
constexpr std::size_t MaxRounds = 101;

std::array<char, Block + Slack> lineFeedText;  // the text as read
std::array<char, Block + Slack> crLfText;      // the same with CR LF line ends
std::array<char, Block + Slack> scratch;       // the apart scan's bytes, written in place
std::array<char, 2 * Block + Slack> into;      // where the copy and the expansion store

// The kernels' answers go here, so that no run of one is left out as unused.
volatile std::size_t sink = 0;

using Run = void (*)(const Kernels& level);

// Which of a kernel's forms a level chooses, so that a level that chooses the same as the one
// below it is not measured again.
template <typename Function>
std::uintptr_t FormOf(Function* function) {
  return reinterpret_cast<std::uintptr_t>(function);
}

// The peer: a copy of the block.
void CopyBlock(const Kernels& /*level*/) {
  std::memcpy(into.data(), lineFeedText.data(), Block);
  sink = sink + static_cast<unsigned char>(into[Block / 2]);
}

// The start scan of `the` over the block's segments.
void StartScanOfThe(const Kernels& level) {
  StartScanFunction* scan = level.startScan;
  StartMasks masks;
  for (std::size_t at = 0; at + Segment <= Block; at += Segment) {
    scan(lineFeedText.data() + at, SegmentWindows, "the", masks);
    sink = sink + static_cast<std::size_t>(masks[SegmentWindows - 1] & 1);
  }
}

// The rare scan's look for a word the CR LF text does not hold.
void RareLookOfAbsentWord(const Kernels& level) {
  RareStartScanFunction* scan = level.rareStartScan;
  StartMasks masks;
  for (std::size_t at = 0; at + Segment <= Block; at += Segment) {
    sink = sink + (scan(crLfText.data() + at, SegmentWindows, "zyxwvutsrqpo", masks) ? 1 : 0);
  }
}

// The apart scan of `the` in place, written back as it is, so that every round does the same.
void ApartScanOfThe(const Kernels& level) {
  ApartTakenScanFunction* scan = level.taken.findApart;
  StartMasks starts;
  StartMasks taken;
  for (std::size_t at = 0; at + Segment <= Block; at += Segment) {
    std::size_t count = 0;
    sink = sink + static_cast<std::size_t>(scan(scratch.data() + at, SegmentWindows, "the", "the",
                                                0, starts, taken, count) &
                                           1);
    sink = sink + count;
  }
}

// The test for a lone new-line over CR LF text, which holds none: the whole block.
void LoneNewLineTest(const Kernels& level) {
  sink = sink + (level.lineEnds.findLone(crLfText.data(), Block, false) ? 1 : 0);
}

// The expansion of the text's lone new-lines into CR LF.
void ExpandNewLines(const Kernels& level) {
  const LineEndScans scans = level.lineEnds;
  sink = sink + scans.expand(scans.marks, lineFeedText.data(), Block, into.data(), true, false);
}

struct Kernel {
  std::string_view name;
  Run run;
  std::uintptr_t (*form)(const Kernels& level);  // 0 where the level has none
};
constexpr std::array<Kernel, 5> KernelsMeasured = {{
    {"start scan, the", StartScanOfThe,
     [](const Kernels& level) { return FormOf(level.startScan); }},
    // The portable level has no look of its own: its full scan serves.
    {"rare look, absent word", RareLookOfAbsentWord,
     [](const Kernels& level) {
       return level.isa == Isa::Portable ? 0 : FormOf(level.rareStartScan);
     }},
    {"apart scan, the", ApartScanOfThe,
     [](const Kernels& level) { return FormOf(level.taken.findApart); }},
    {"lone new-line test, CR LF", LoneNewLineTest,
     [](const Kernels& level) { return FormOf(level.lineEnds.findLone); }},
    {"expansion into CR LF", ExpandNewLines,
     [](const Kernels& level) { return FormOf(level.lineEnds.expand); }},
}};

double SecondsOf(Run run, const Kernels& level) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < Repeats; ++k) {
    run(level);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::array<double, MaxRounds>& values, std::size_t count) {
  std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  return values[count / 2];
}

// One kernel at one level beside the copy, `rounds` times; prints a line of the table.
void Measure(const Kernel& kernel, const Kernels& level, std::size_t rounds) {
  std::array<double, MaxRounds> ratios{};
  std::array<double, MaxRounds> times{};
  for (std::size_t round = 0; round < rounds; ++round) {
    const bool copyFirst = round % 2 == 0;  // each goes first every other round
    const double before = copyFirst ? SecondsOf(CopyBlock, level) : 0;
    times[round] = SecondsOf(kernel.run, level);
    const double copy = copyFirst ? before : SecondsOf(CopyBlock, level);
    ratios[round] = times[round] / copy;
  }
  const double lowest = *std::min_element(ratios.begin(), ratios.begin() + rounds);
  const double highest = *std::max_element(ratios.begin(), ratios.begin() + rounds);
  std::printf("| %.*s | %.*s | %.1f | %.2f (%.2f-%.2f) |\n", static_cast<int>(kernel.name.size()),
              kernel.name.data(), static_cast<int>(NameOf(level.isa).size()),
              NameOf(level.isa).data(), 1000 * Median(times, rounds), Median(ratios, rounds),
              lowest, highest);
}

bool LoadText(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  const std::size_t got = std::fread(lineFeedText.data(), 1, Block, file);
  std::fclose(file);
  if (got < Block) {
    return false;
  }
  // The same text with CR LF line ends, cut at the block's end; a CR there stays lone.
  for (std::size_t from = 0, to = 0; to < Block; ++from) {
    if (lineFeedText[from] == '\n') {
      crLfText[to++] = '\r';
    }
    if (to < Block) {
      crLfText[to++] = lineFeedText[from];
    }
  }
  std::memcpy(scratch.data(), lineFeedText.data(), Block);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !LoadText(argv[1])) {
    std::fprintf(stderr, "usage: kernel_bench TEXT [ROUNDS]: TEXT of %zu bytes or more\n", Block);
    return 2;
  }
  const std::size_t rounds =
      argc > 2 ? std::clamp<std::size_t>(std::strtoul(argv[2], nullptr, 10), 1, MaxRounds) : 15;
  std::printf("| kernel | level | ms per 256 MiB | over a copy |\n| --- | --- | ---: | ---: |\n");
  for (const Kernel& kernel : KernelsMeasured) {
    std::uintptr_t below = 0;
    for (const Kernels& level : KernelLevels()) {
      if (!CanRun(level.isa)) {
        break;
      }
      const std::uintptr_t form = kernel.form(level);
      if (form != 0 && form != below) {
        Measure(kernel, level, rounds);
      }
      below = form;
    }
  }
  return 0;
}
