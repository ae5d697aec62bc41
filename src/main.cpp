// Swaptext: writes a copy of a text file to "tempfile.tmp" with one word replaced by another.
#include <cstdio>

#include "platform.h"
#include "substitute.h"

namespace {

constexpr char OutputPath[] = "tempfile.tmp";

constexpr int Success = 0;
constexpr int OutputFailed = 2;
constexpr int InputFailed = 3;
constexpr int UsageFailed = 4;

constexpr char UsageLines[] =
    "Parameters not found or no valid parameters!\n"
    "Usage: Swaptext.exe <FileName> <ToFind> <ToReplace>\n"
    "Example: Swaptext.exe Myprog.txt sad fun";
constexpr char InputNotFound[] = "Input file not found!";
constexpr char InputUnreadable[] = "Can't read input file!";
constexpr char OutputNotCreated[] = "Can't create TEMPFILE.TMP";
constexpr char OutputNotWritten[] = "Can't write TEMPFILE.TMP";

// Messages go to standard output, as the tool's callers expect; there is nobody to tell
// if that fails too.
int Fail(const char* message, int status) {
  std::fputs(message, stdout);
  std::fflush(stdout);
  return status;
}

enum class WordScan { Stored, Empty, TooLong };

// The white space of the C locale, which ends a word as the "%s" scan does.
constexpr bool IsWordSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Takes the first word of an argument as the "%s" scan does: white space first is skipped and
// everything from the next white space on is ignored. A word that does not fit is refused,
// never shortened.
WordScan ScanWord(const char* argument, WordBuffer& word) {
  const auto* c = reinterpret_cast<const unsigned char*>(argument);
  while (*c != '\0' && IsWordSpace(*c)) {
    ++c;
  }
  std::size_t length = 0;
  for (; *c != '\0' && !IsWordSpace(*c); ++c) {
    if (length == word.size() - 1) {
      return WordScan::TooLong;
    }
    word[length++] = static_cast<char>(*c);
  }
  word[length] = '\0';
  return length == 0 ? WordScan::Empty : WordScan::Stored;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    return Fail(UsageLines, UsageFailed);
  }

  std::FILE* input = OpenInput(argv[1]);
  if (input == nullptr) {
    return Fail(InputNotFound, InputFailed);
  }

  // Words are checked before "tempfile.tmp" is touched, so a refused run leaves it as it was.
  WordBuffer ToFind{};
  WordBuffer ToReplace{};
  if (ScanWord(argv[2], ToFind) != WordScan::Stored ||
      ScanWord(argv[3], ToReplace) == WordScan::TooLong) {
    return Fail(UsageLines, UsageFailed);
  }

  std::FILE* output = OpenOutput(OutputPath, input);
  if (output == nullptr) {
    return Fail(OutputNotCreated, OutputFailed);
  }

  const StreamStatus status =
      SubstituteStream(input, output, ToFind, ToReplace, {.lineEnds = InputLineEnds()});
  std::fclose(input);  // nothing is lost if closing a fully read input fails
  const bool outputClosed = std::fclose(output) == 0;  // the last buffered bytes go out here
  if (status == StreamStatus::ReadFailed) {
    return Fail(InputUnreadable, InputFailed);
  }
  if (status == StreamStatus::WriteFailed || !outputClosed) {
    return Fail(OutputNotWritten, OutputFailed);
  }
  return Success;
}
