// Swaptext: writes a copy of a text file to "tempfile.tmp" with one word replaced by another.
#include <array>
#include <cstdio>

#include "substitute.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef __MINGW32__
// The runtime's start-up code must hand over the arguments as typed: a FileName of "*.txt" names
// no file, it does not stand for the files that match it.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

constexpr char OutputPath[] = "tempfile.tmp";

// Text mode, but for the input on Windows: there text mode ends a file at its first Ctrl-Z byte,
// so the input is read in binary and SubstituteStream reads its CR LF line ends as new-lines.
#ifdef _WIN32
constexpr char InputMode[] = "rb";
#else
constexpr char InputMode[] = "r";
#endif
constexpr char OutputMode[] = "w";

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

#ifdef _WIN32

// Opening a directory as a file already fails here.
bool IsDirectory(std::FILE*) {
  return false;
}

// The same volume and file index: the same file, whatever name, case or link reached it.
bool IsSameFile(std::FILE* opened, const char* path) {
  const auto openedHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(opened)));
  const HANDLE pathHandle =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (pathHandle == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = GetFileInformationByHandle(openedHandle, &a) != 0 &&
                    GetFileInformationByHandle(pathHandle, &b) != 0 &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(pathHandle);
  return same;
}

#else

bool IsDirectory(std::FILE* opened) {
  struct stat status {};
  return fstat(fileno(opened), &status) == 0 && S_ISDIR(status.st_mode);
}

// The same device and inode: the same file, whatever name, case or link reached it.
bool IsSameFile(std::FILE* opened, const char* path) {
  struct stat a {};
  struct stat b {};
  return fstat(fileno(opened), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

#endif

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    return Fail(UsageLines, UsageFailed);
  }

  std::FILE* input = std::fopen(argv[1], InputMode);
  if (input == nullptr || IsDirectory(input)) {
    return Fail(InputNotFound, InputFailed);
  }

  // Words are checked before "tempfile.tmp" is touched, so a refused run leaves it as it was.
  WordBuffer ToFind{};
  WordBuffer ToReplace{};
  if (ScanWord(argv[2], ToFind) != WordScan::Stored ||
      ScanWord(argv[3], ToReplace) == WordScan::TooLong) {
    return Fail(UsageLines, UsageFailed);
  }

  // Creating the output would empty the input before it is read.
  if (IsSameFile(input, OutputPath)) {
    return Fail(OutputNotCreated, OutputFailed);
  }
  std::FILE* output = std::fopen(OutputPath, OutputMode);
  if (output == nullptr) {
    return Fail(OutputNotCreated, OutputFailed);
  }

  // Large stream buffers of our own: given a null pointer, the runtime keeps its small default.
  // Should it refuse them, only speed is lost.
  std::array<char, StreamBlockSize> inputBuffer;
  static_cast<void>(std::setvbuf(input, inputBuffer.data(), _IOFBF, inputBuffer.size()));
#ifdef _WIN32
  // Text mode turns each new-line into CR LF as it fills the buffer, so the buffer stays.
  std::array<char, StreamBlockSize> outputBuffer;
  static_cast<void>(std::setvbuf(output, outputBuffer.data(), _IOFBF, outputBuffer.size()));
#else
  // The output is written in whole blocks already; a stream buffer would only copy them again.
  static_cast<void>(std::setvbuf(output, nullptr, _IONBF, 0));
#endif

  const StreamStatus status = SubstituteStream(input, output, ToFind, ToReplace);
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
