// The matcher written plainly, one character at a time, as the tool's rule states it: the
// yardstick that the block-wise SubstituteStream is held against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// On characters of any type: bytes, or the code units of UTF-16 text.
template <typename Char>
std::basic_string<Char> ReferenceSubstituteText(std::basic_string_view<Char> input,
                                                std::basic_string_view<Char> ToFind,
                                                std::basic_string_view<Char> ToReplace) {
  std::basic_string<Char> output;
  if (ToFind.empty()) {
    return std::basic_string<Char>(input);
  }
  std::basic_string<Char> Matched;
  for (const Char c : input) {
    if (Matched.size() == ToFind.size()) {  // a whole match: c is only copied
      output += ToReplace;
      output += c;
      Matched.clear();
    } else if (c == ToFind[Matched.size()]) {
      Matched += c;
    } else {  // a mismatch gives back what was held; c is not tried as a first character
      output += Matched;
      output += c;
      Matched.clear();
    }
  }
  output += Matched.size() == ToFind.size() ? std::basic_string<Char>(ToReplace) : Matched;
  return output;
}

inline std::string ReferenceSubstitute(std::string_view input, std::string_view ToFind,
                                       std::string_view ToReplace) {
  return ReferenceSubstituteText(input, ToFind, ToReplace);
}

// Text as Windows text mode writes it: each new-line as CR LF.
inline std::string ReferenceExpandNewLines(std::string_view text) {
  std::string expanded;
  for (const char c : text) {
    expanded += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return expanded;
}

// The input as Windows text mode reads it: each CR LF as one new-line.
inline std::string ReferenceFoldCrLf(std::string_view input) {
  std::string folded;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')) {
      folded += input[i];
    }
  }
  return folded;
}

// The places, from `from` on, where the plain matcher entering there in its idle state takes a
// whole occurrence: the same steps as ReferenceSubstitute, counted instead of written.
inline std::vector<std::size_t> ReferenceTakenStarts(std::string_view input,
                                                     std::string_view ToFind, std::size_t from) {
  std::vector<std::size_t> starts;
  std::size_t held = 0;
  for (std::size_t i = from; i < input.size(); ++i) {
    if (held == ToFind.size()) {  // a whole match: input[i] is only copied
      starts.push_back(i - held);
      held = 0;
    } else if (input[i] == ToFind[held]) {
      ++held;
    } else {
      held = 0;
    }
  }
  if (held == ToFind.size() && held > 0) {
    starts.push_back(input.size() - held);
  }
  return starts;
}
