// The run of the matcher: its state set up once, then block after block through the copy path
// or the in-place path (substitute_core.h gives the algorithm and its tricks).
#include "substitute.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "substitute_core.h"

namespace {

Word WordOf(const WordBuffer& buffer) {
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  return {buffer, static_cast<std::size_t>(end - buffer.begin())};
}

// With CR LF read as a new-line, the text as stored can be matched instead, and only a lone
// new-line written as CR LF, where neither word holds a CR or a LF and ToReplace is not empty:
// then no line end is in an occurrence, and the byte before each new-line stays a CR or not.
// (An occurrence replaced by nothing could bring a CR next to a new-line.)
LineEnds StreamLineEnds(LineEnds lineEnds, const WordBuffer& ToFind, const WordBuffer& ToReplace) {
  const auto holdsLineEnd = [](const WordBuffer& word) {
    return TextOf(WordOf(word)).find_first_of("\r\n") != std::string_view::npos;
  };
  if (lineEnds == LineEnds::CrLfAsNewLine && ToReplace[0] != '\0' && !holdsLineEnd(ToFind) &&
      !holdsLineEnd(ToReplace)) {
    return LineEnds::LoneNewLineAsCrLf;
  }
  return lineEnds;
}

// InPlace: ToReplace in 8-byte pieces, and which bytes of each it fills.
void PieceReplacement(Substitution& state) {
  std::array<char, WordCapacity> fills{};
  std::fill_n(fills.begin(), state.ToReplace.length, '\xFF');
  for (std::size_t piece = 0; piece < state.replaceWords.size(); ++piece) {
    state.replaceWords[piece] =
        Load64(state.ToReplace.buffer.data() + piece * sizeof(std::uint64_t));
    state.replaceMasks[piece] = Load64(fills.data() + piece * sizeof(std::uint64_t));
  }
}

// The run's kernels, less the taken scans its word, path and tricks do not have
// (Trick::MarkedWrite, TakenScan and ApartScan).
Kernels KernelsOfRun(const Kernels& level, const Word& ToFind, const Word& ToReplace,
                     bool inPlace) {
  Kernels kernels = level;
  TakenScan& taken = kernels.taken;
  const std::size_t length = ToFind.length;
  if (ToReplace.length > taken.writeMaxLength) {
    taken.write = nullptr;
  }
  if (!Uses(Trick::TakenScan) || length <= 1 || length > TakenScanMaxLength) {
    taken.find = nullptr;
  }
  if (!Uses(Trick::ApartScan) || !inPlace || length <= 1 || length > ApartScanMaxLength) {
    taken.findApart = nullptr;
    taken.apartStartsIn32Windows = ApartStartsIn32Windows(Isa::Portable);
  }
  return kernels;
}

// What the choice of the way through each segment reads of a run: its word, path and kernels.
WayChoice WayChoiceOf(const Kernels& kernels, const Word& ToFind, bool inPlace,
                      const StreamChoices& choices) {
  return {.oneCharacter = ToFind.length == 1,
          .inPlace = inPlace,
          .takenScan = kernels.taken.find != nullptr,
          .apartScan = kernels.taken.findApart != nullptr,
          .apartStartsIn32Windows = kernels.taken.apartStartsIn32Windows,
          .forcedWay = choices.forcedWay,
          .waysRun = choices.waysRun,
          .denseSegment = false,
          .apartPays = false,
          .fewStarts = true};
}

// The blocks of a run, in static storage, so that no stack limit is too small for them, and zero
// from the start, as the fast path may look past the bytes read; one call runs at a time.
alignas(WindowSize) InputBlock block;
alignas(WindowSize) OutputBlock pending;

// The state of a run, set up once: its words, kernels, path and choices.
Substitution SetUpRun(std::FILE* output, const WordBuffer& ToFind, const WordBuffer& ToReplace,
                      const StreamChoices& choices, OutputBlock& outputBlock) {
  const bool inPlace = Uses(Trick::InPlace) && WordOf(ToReplace).length == WordOf(ToFind).length;
  const Kernels kernels =
      KernelsOfRun(choices.kernels != nullptr ? *choices.kernels : WidestKernels(), WordOf(ToFind),
                   WordOf(ToReplace), inPlace);
  Substitution state{.ToFind = WordOf(ToFind),
                     .ToReplace = WordOf(ToReplace),
                     .kernels = kernels,
                     .ways = WayChoiceOf(kernels, WordOf(ToFind), inPlace, choices),
                     .output = output,
                     .lineEnds = StreamLineEnds(choices.lineEnds, ToFind, ToReplace),
                     .written = {},
                     .pending = outputBlock,
                     .pendingSize = 0,
                     .MatchLength = 0,
                     .writeFailed = false,
                     .replaceWords = {},
                     .replaceMasks = {}};
  PieceReplacement(state);
  return state;
}

}  // namespace

SegmentWaySet WaysOfRun(const WordBuffer& ToFind, const WordBuffer& ToReplace,
                        const StreamChoices& choices) {
  const Substitution state = SetUpRun(nullptr, ToFind, ToReplace, choices, pending);
  SegmentWaySet ways{};
  for (const SegmentWayRow& row : SegmentWays) {
    ways[static_cast<std::size_t>(row.way)] =
        state.ToFind.length > 0 && HasWay(state.ways, row.way);
  }
  return ways;
}

StreamStatus SubstituteStream(std::FILE* input, std::FILE* output, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StreamChoices choices) {
  if (choices.utf16) {
    return SubstituteUtf16Stream(input, output, ToFind, ToReplace, choices);
  }
  Substitution state = SetUpRun(output, ToFind, ToReplace, choices, pending);
  const bool inPlace = state.ways.inPlace;

  if (!choices.mark.empty()) {  // as stored, never matched: the matching starts after it
    Write(state, choices.mark.data(), choices.mark.size());
  }
  char* const bytes = block.data() + HeldRoom;
  for (TextReadState read{.read = choices.readInput, .ahead = choices.readAhead}; !read.ended;) {
    const std::size_t size =
        ReadText(input, bytes, StreamBlockSize, state.lineEnds, state.kernels.lineEnds, read);
    if (state.ToFind.length == 0) {
      Write(state, bytes, size);
    } else if (inPlace) {
      SubstituteBlockInPlace(state, bytes, size);
    } else {
      SubstituteBlock(state, bytes, size);
    }
    if (state.writeFailed) {
      return StreamStatus::WriteFailed;
    }
  }
  if (!ReadToTheEnd(input, choices)) {
    return StreamStatus::ReadFailed;
  }
  if (state.MatchLength > 0) {  // the input ended in the middle of, or right after, an occurrence
    Append(state, HeldOutput(state));
  }
  Write(state, state.pending.data(), state.pendingSize);
  if (!state.writeFailed) {
    state.writeFailed = !FlushText(state.output, state.written);
  }
  return state.writeFailed ? StreamStatus::WriteFailed : StreamStatus::Complete;
}
