// What the fuzz targets share: words from the fuzz data, SubstituteStream run between streams in
// memory, and its output with each set of kernels this processor runs held to the plain one.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_models.h"
#include "substitute.h"

inline WordBuffer WordFrom(std::string_view text) {
  WordBuffer word{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    word[i] = text[i] == '\0' ? '\x01' : text[i];  // a word holds no NUL
  }
  return word;
}

// A UTF-16 word from bytes of the fuzz data, two a unit as stored: a unit of zero, which would end
// it, becomes 0001.
inline WordBuffer Utf16WordFrom(std::string_view bytes) {
  WordBuffer word{};
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const bool zero = bytes[at] == '\0' && bytes[at + 1] == '\0';
    word[at] = zero ? '\x01' : bytes[at];
    word[at + 1] = bytes[at + 1];
  }
  return word;
}

// The output of SubstituteStream on `input`; aborts where it does not complete.
inline std::string Substitute(const std::string& input, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, StreamChoices choices) {
  std::FILE* in = input.empty() ? std::tmpfile()  // fmemopen refuses an empty buffer
                                : fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  char* written = nullptr;
  std::size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  if (in == nullptr || out == nullptr ||
      SubstituteStream(in, out, ToFind, ToReplace, choices) != StreamStatus::Complete) {
    std::abort();
  }
  std::fclose(in);
  std::fclose(out);
  std::string result(written, writtenSize);
  std::free(written);
  return result;
}

// The plain matcher's output, with CR LF read as a new-line and a new-line written as CR LF where
// `lineEnds` says so (fuzz_reference.cpp).
std::string ReferenceOutput(std::string_view input, std::string_view find, std::string_view replace,
                            LineEnds lineEnds);

// The plain matcher's output on UTF-16 text: code units of two bytes as stored, and a last odd
// byte; the words end in a unit of zero.
std::string ReferenceUtf16Output(std::string_view input, const WordBuffer& ToFind,
                                 const WordBuffer& ToReplace);

// Aborts, saying where, unless each set of kernels this processor runs (the levels of isa.h and
// the kernels' models) gives `want`; `utf16`: the text and the words are UTF-16.
inline void HoldEachKernelSet(const std::string& input, const WordBuffer& ToFind,
                              const WordBuffer& ToReplace, LineEnds lineEnds,
                              const std::string& want, bool utf16 = false) {
  static const std::vector<KernelSet> kernelSets = AllKernelSets();
  for (const KernelSet& kernels : kernelSets) {
    if (!CanRun(kernels)) {
      continue;
    }
    const std::string got =
        Substitute(input, ToFind, ToReplace,
                   {.lineEnds = lineEnds, .kernels = &kernels.kernels, .utf16 = utf16});
    if (got != want) {
      const std::size_t at = static_cast<std::size_t>(
          std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
      std::fprintf(stderr,
                   "mismatch the %s kernels: got %zu bytes, want %zu, first difference at %zu\n",
                   kernels.name.c_str(), got.size(), want.size(), at);
      std::abort();
    }
  }
}
