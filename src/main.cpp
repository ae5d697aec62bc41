// Swaptext: writes a copy of a text file to "tempfile.tmp" with one word replaced by another.
#include <cstddef>
#include <cstdio>
#include <string_view>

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

// The white space of the C locale, which ends a word as the "%s" scan does. (Each of these
// characters is one unit of UTF-16 too, and no other character holds their value.)
constexpr bool IsWordSpace(ArgumentChar c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first word of an argument, as the "%s" scan takes it: white space first is skipped and
// everything from the next white space on is ignored.
ArgumentWord FirstWord(const ArgumentChar* argument) {
  while (*argument != '\0' && IsWordSpace(*argument)) {
    ++argument;
  }
  std::size_t length = 0;
  while (argument[length] != '\0' && !IsWordSpace(argument[length])) {
    ++length;
  }
  return {argument, length};
}

// Reads the sample, then stores both words as that kind of text holds them (StoreWords). A word
// is refused, never shortened.
WordsTaken TakeWords(std::FILE* input, ArgumentWord find, ArgumentWord replace, InputSample& sample,
                     WordBuffer& ToFind, WordBuffer& ToReplace) {
  sample.size = ReadInput(input, sample.bytes.data(), sample.bytes.size());
  sample.kind = KindOfText({sample.bytes.data(), sample.size}, sample.size == sample.bytes.size());
  return StoreWords(input, find, replace, sample, ToFind, ToReplace);
}

int FailToTake(WordsTaken taken) {
  return taken == WordsTaken::Refused ? Fail(UsageLines, UsageFailed)
                                      : Fail(InputUnreadable, InputFailed);
}

// The sample, first its byte-order mark, then the text the matcher takes first.
void TakeSample(const InputSample& sample, StreamChoices& choices) {
  const std::string_view bytes(sample.bytes.data(), sample.size);
  const std::size_t mark = MarkSize(bytes, sample.kind);
  choices.mark = std::string_view(bytes.data(), mark);
  choices.readAhead = std::string_view(bytes.data() + mark, bytes.size() - mark);
  choices.utf16 = IsUtf16(sample.kind);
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

  // Words are checked before "tempfile.tmp" is emptied, so a refused run leaves it as it was.
  // Their bytes follow from the input's first bytes: read at once from a file, and from a pipe or
  // a device once the output is held, so that a run that waits for its input holds it.
  const ArgumentWord find = FirstWord(argv[2]);
  const ArgumentWord replace = FirstWord(argv[3]);
  if (find.empty() || !FitsSomeEncoding(find) || !FitsSomeEncoding(replace)) {
    return Fail(UsageLines, UsageFailed);
  }
  static InputSample sample;
  WordBuffer ToFind{};
  WordBuffer ToReplace{};
  const bool readsAtOnce = ReadsAtOnce(input);
  WordsTaken taken = WordsTaken::Stored;
  if (readsAtOnce) {
    taken = TakeWords(input, find, replace, sample, ToFind, ToReplace);
  }
  if (taken != WordsTaken::Stored) {
    return FailToTake(taken);
  }

  std::FILE* output = OpenOutput(OutputPath, input);
  if (output == nullptr) {
    return Fail(OutputNotCreated, OutputFailed);
  }
  if (!readsAtOnce) {
    taken = TakeWords(input, find, replace, sample, ToFind, ToReplace);
  }
  if (taken != WordsTaken::Stored) {
    return FailToTake(taken);
  }
  if (!EmptyOutput(output)) {
    return Fail(OutputNotCreated, OutputFailed);
  }
  ReserveOutput(output, input);

  StreamChoices choices;
  choices.lineEnds = InputLineEnds();
  choices.readInput = ReadInput;
  choices.inputEnded = InputEnded;
  TakeSample(sample, choices);
  const StreamStatus status = SubstituteStream(input, output, ToFind, ToReplace, choices);
  std::fclose(input);  // nothing is lost if closing a fully read input fails
  const bool outputClosed = CloseOutput(output);  // the last buffered bytes go out here
  if (status == StreamStatus::ReadFailed) {
    return Fail(InputUnreadable, InputFailed);
  }
  if (status == StreamStatus::WriteFailed || !outputClosed) {
    return Fail(OutputNotWritten, OutputFailed);
  }
  return Success;
}
