// The matcher written plainly, one character at a time, straight from its state table:
// the yardstick that the block-wise SubstituteStream is held against.
#pragma once

#include <string>
#include <string_view>

inline std::string ReferenceSubstitute(std::string_view input, std::string_view toFind,
                                       std::string_view toReplace) {
  std::string output;
  if (toFind.empty()) {
    return std::string(input);
  }
  std::string matched;
  for (const char c : input) {
    if (matched.size() == toFind.size()) {  // Whole: the next character is only copied
      output += toReplace;
      output += c;
      matched.clear();
    } else if (c == toFind[matched.size()]) {
      matched += c;
    } else {  // a mismatch gives back what was held; c is not tried as a new start
      output += matched;
      output += c;
      matched.clear();
    }
  }
  output += matched.size() == toFind.size() ? std::string(toReplace) : matched;
  return output;
}
