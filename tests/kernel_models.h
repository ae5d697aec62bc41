// Scalar models of the matcher's vector kernels, written from the rules their headers state
// (start_scan.h, taken_scan.h), not from the kernels: the tests hold each kernel to its model
// wherever the processor runs it, and each model to the plain matcher on every processor. Put in
// for the taken scans (StreamChoices::kernels), they take the matcher's ways through those
// kernels on any processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "isa.h"
#include "kernels.h"
#include "start_scan.h"
#include "taken_scan.h"

// How many characters of ToFind stand from c on, up to its length.
inline std::size_t ModelSame(const char* c, std::string_view ToFind) {
  std::size_t same = 0;
  while (same < ToFind.size() && c[same] == ToFind[same]) {
    ++same;
  }
  return same;
}

// The start rule at one place: the matcher, started there, either goes on past three
// characters, or takes in a first character of ToFind on the way, or breaks off. Past the
// word's end every character goes on with it.
inline bool ModelPossibleStart(const char* c, std::string_view ToFind) {
  if (c[0] != ToFind[0]) {
    return false;
  }
  for (std::size_t j = 1; j <= StartScanReach; ++j) {
    if (j >= ToFind.size() || c[j] == ToFind[0]) {
      return true;
    }
    if (c[j] != ToFind[j]) {
      return false;
    }
  }
  return true;
}

inline void ModelStartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                           StartMasks& masks) {
  for (std::size_t k = 0; k < windows; ++k) {
    masks[k] = 0;
    for (std::size_t i = 0; i < WindowSize; ++i) {
      masks[k] |= StartMask{ModelPossibleStart(bytes + k * WindowSize + i, ToFind)} << i;
    }
  }
}

// The taken scan's rule: from the entry, the matcher goes from p to p + same(p) + 1, and takes
// p where same(p) is ToFind's whole length.
inline std::size_t ModelTakenScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                                  std::size_t entry, StartMasks& taken, std::size_t& firsts) {
  const std::size_t end = windows * WindowSize;
  firsts = 0;
  for (std::size_t p = 0; p < end; ++p) {
    firsts += bytes[p] == ToFind[0] ? 1 : 0;
  }
  for (std::size_t k = 0; k < windows; ++k) {
    taken[k] = 0;
  }
  std::size_t p = entry;
  while (p < end) {
    const std::size_t same = ModelSame(bytes + p, ToFind);
    if (same == ToFind.size()) {
      taken[p / WindowSize] |= StartMask{1} << (p % WindowSize);
    }
    p += same + 1;
  }
  return p;
}

// ToReplace over each taken place, as far as it reaches.
inline void ModelWriteTaken(char* bytes, std::size_t windows, const StartMasks& taken,
                            std::string_view ToReplace) {
  for (std::size_t p = 0; p < windows * WindowSize; ++p) {
    if (((taken[p / WindowSize] >> (p % WindowSize)) & 1) != 0) {
      ToReplace.copy(bytes + p, ToReplace.size());
    }
  }
}

// The apart scan's rule: a window is close where a whole occurrence, or a possible start of its
// last ApartLeavingPlaces, from the entry on, stands ToFind's length or fewer places after
// another possible start (of the window or the one before); in every other window the matcher
// takes each whole occurrence from the entry on, which are written over.
inline std::uint64_t ModelApartTakenScan(char* bytes, std::size_t windows, std::string_view ToFind,
                                         std::string_view ToReplace, std::size_t entry,
                                         StartMasks& starts, StartMasks& taken,
                                         std::size_t& count) {
  ModelStartScan(bytes, windows, ToFind, starts);
  count = 0;
  std::uint64_t close = 0;
  std::size_t lastReached = 0;
  bool reachedBefore = false;  // whether lastReached holds a start from the entry on
  for (std::size_t k = 0; k < windows; ++k) {
    taken[k] = 0;
    bool closeHere = false;
    for (std::size_t i = 0; i < WindowSize; ++i) {
      const std::size_t p = k * WindowSize + i;
      if (((starts[k] >> i) & 1) == 0) {
        continue;
      }
      ++count;
      if (p < entry) {
        continue;
      }
      const bool whole = ModelSame(bytes + p, ToFind) == ToFind.size();
      const bool leaving = i >= WindowSize - ApartLeavingPlaces;
      closeHere |= reachedBefore && p - lastReached <= ToFind.size() && (whole || leaving);
      if (whole) {
        taken[k] |= StartMask{1} << i;
      }
      lastReached = p;
      reachedBefore = true;
    }
    if (closeHere) {
      close |= std::uint64_t{1} << k;
      taken[k] = 0;
    }
  }
  ModelWriteTaken(bytes, windows, taken, ToReplace);
  return close;
}

// The models stand for the AVX-512 kernels (the taken scan, the masked write) and for the apart
// scan, with its threshold, and the lengths the masked write takes.
constexpr TakenScan ModelTakenScans = {ModelTakenScan, ModelWriteTaken, ModelApartTakenScan,
                                       ApartStartsIn32Windows(Isa::Avx2), AnyLength};

// A set of kernels the tests run the matcher with: a row of the table of levels (kernels.h), or
// the portable row with the models in place of the taken scans, which runs on any processor.
struct KernelSet {
  std::string name;
  Kernels kernels;
  bool anywhere;
};

// Every level of the build, then the models with the plain start scan.
inline std::vector<KernelSet> AllKernelSets() {
  std::vector<KernelSet> kernelSets;
  for (const Kernels& level : KernelLevels()) {
    kernelSets.push_back({std::string(NameOf(level.isa)), level, false});
  }
  Kernels models = *KernelLevels().begin();
  models.taken = ModelTakenScans;
  kernelSets.push_back({"models", models, true});
  return kernelSets;
}

// The rows of the table that have a form of a kernel of their own: not null, and not the one of
// the row before (the AVX-512 rows take AVX2's start scan), each to be tested once.
template <typename Function>
std::vector<Kernels> LevelsWithOwn(Function* (*kernelOf)(const Kernels&)) {
  std::vector<Kernels> levels;
  Function* below = nullptr;
  for (const Kernels& level : KernelLevels()) {
    Function* const kernel = kernelOf(level);
    if (kernel != nullptr && kernel != below) {
      levels.push_back(level);
    }
    below = kernel;
  }
  return levels;
}

inline void PrintTo(const Kernels& kernels, std::ostream* os) {
  *os << NameOf(kernels.isa);
}

inline void PrintTo(const KernelSet& kernels, std::ostream* os) {
  *os << kernels.name;
}

inline bool CanRun(const KernelSet& kernels) {
  return kernels.anywhere || CanRun(kernels.kernels.isa);
}
