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

enum class WordScan { Stored, Empty, Unusable };

// The white space of the C locale, which ends a word as the "%s" scan does. (Each of these
// characters is one unit of UTF-16 too, and no other character holds their value.)
constexpr bool IsWordSpace(ArgumentChar c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Takes the first word of an argument as the "%s" scan does: white space first is skipped and
// everything from the next white space on is ignored. A word whose bytes do not fit is refused,
// never shortened.
WordScan ScanWord(const ArgumentChar* argument, WordBuffer& word) {
  while (*argument != '\0' && IsWordSpace(*argument)) {
    ++argument;
  }
  std::size_t length = 0;
  while (argument[length] != '\0' && !IsWordSpace(argument[length])) {
    ++length;
  }
  if (!StoreWord(argument, length, word)) {
    return WordScan::Unusable;
  }
  return length == 0 ? WordScan::Empty : WordScan::Stored;
}

}  // namespace

// Windows hands a wide entry the command line as typed; elsewhere the arguments are bytes.
#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) {
#else
int main(int argc, char* argv[]) {
#endif
  StartRun();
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
      ScanWord(argv[3], ToReplace) == WordScan::Unusable) {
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
