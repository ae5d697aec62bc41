// File services on Windows, where text files end their lines with CR LF.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// The runtime's start-up code must hand over the arguments as typed: a FileName of "*.txt" names
// no file, it does not stand for the files that match it.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Whether another run holds the output: a lock on all of it that a second run cannot take.
// Where the file system has no locks, runs go on without one.
bool HeldByAnother(HANDLE output) {
  OVERLAPPED whole{};
  return LockFileEx(output, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole) == 0 &&
         GetLastError() == ERROR_LOCK_VIOLATION;
}

// Whether two disk files are one, by whatever name, letter case or link: the same volume and
// file index. Where that cannot be told, they count as one, so that nothing is emptied.
bool SameFile(HANDLE output, HANDLE input) {
  BY_HANDLE_FILE_INFORMATION out{};
  BY_HANDLE_FILE_INFORMATION in{};
  return GetFileInformationByHandle(output, &out) == 0 ||
         GetFileInformationByHandle(input, &in) == 0 ||
         (out.dwVolumeSerialNumber == in.dwVolumeSerialNumber &&
          out.nFileIndexHigh == in.nFileIndexHigh && out.nFileIndexLow == in.nFileIndexLow);
}

// Empties the opened output unless it is the input itself. Only a disk file is emptied; a device
// is written as it is. Only a disk file can be the output: a pipe, NUL, a console or another
// device as input is read like any file.
bool EmptyUnlessInput(HANDLE output, std::FILE* input) {
  const auto inputHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  if (GetFileType(output) != FILE_TYPE_DISK) {
    return true;
  }
  if (GetFileType(inputHandle) == FILE_TYPE_DISK && SameFile(output, inputHandle)) {
    return false;
  }
  return SetFilePointer(output, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(output) != 0;
}

// A word's bytes in `codePage`, exactly: false where a character has no exact form there (no
// best fit, no default character) or the bytes do not fit in `into` with their terminator.
bool StoreInCodePage(UINT codePage, const wchar_t* word, int length, WordBuffer& into) {
  const int capacity = static_cast<int>(into.size()) - 1;
  BOOL usedDefault = FALSE;
  int stored = 0;
  if (codePage == CP_UTF8) {  // takes neither flag; a lone surrogate is not a character
    stored = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word, length, into.data(), capacity,
                                 nullptr, nullptr);
  } else {
    stored = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, word, length, into.data(),
                                 capacity, nullptr, &usedDefault);
  }
  if (stored <= 0 || usedDefault) {
    return false;
  }
  into[static_cast<std::size_t>(stored)] = '\0';
  return true;
}

}  // namespace

// Windows raises no signal on a write to a pipe whose reader has gone, nor past a size limit.
void StartRun() {}

// By its name as typed, in UTF-16, so that any name the file system holds opens, and no name
// opens another file. In binary: text mode would end the file at its first Ctrl-Z byte and
// silently lose the rest. The line ends are read as text mode reads them (InputLineEnds). A
// directory does not open.
std::FILE* OpenInput(const wchar_t* path) {
  return _wfopen(path, L"rb");
}

// A word is looked for as the bytes of the ANSI code page, which a file saved in that code page
// holds, where the code page holds each of its characters exactly; else as its UTF-8 bytes: a
// file that holds such a word cannot be in that code page, and UTF-8 is what editors save.
bool StoreWord(const wchar_t* word, std::size_t length, WordBuffer& into) {
  if (length == 0) {
    into[0] = '\0';
    return true;
  }
  if (length >= into.size()) {  // every character takes a byte at least
    return false;
  }
  const int units = static_cast<int>(length);
  if (StoreInCodePage(GetACP(), word, units, into)) {
    return true;
  }
  // Too long in the code page is too long in UTF-8 as well, but for the code page's own
  // characters: so the UTF-8 form is tried whatever the reason.
  return StoreInCodePage(CP_UTF8, word, units, into);
}

// Opened without emptying, as "w" would at once: first the lock, then, with the lock held, the
// check that it is not the input, against the opened file itself, and only then emptied. In
// binary, as the input: the matcher writes each new-line as CR LF itself (InputLineEnds), which
// is faster than the runtime's text mode and gives the same bytes.
std::FILE* OpenOutput(const char* path, std::FILE* input) {
  const int output = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (output < 0) {
    return nullptr;
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(output));
  std::FILE* stream = nullptr;
  if (!HeldByAnother(handle) && EmptyUnlessInput(handle, input)) {
    stream = _fdopen(output, "wb");
  }
  if (stream == nullptr) {
    _close(output);
    return nullptr;
  }
  // The output is written in whole blocks already; a stream buffer would only copy them again.
  static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
  return stream;
}

LineEnds InputLineEnds() {
  return LineEnds::CrLfAsNewLine;
}
