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

// Empties the opened output unless it is the input itself, by whatever name, letter case or
// link: the same volume and file index. Only a disk file is emptied; a device is written as it
// is.
bool EmptyUnlessInput(HANDLE output, std::FILE* input) {
  const auto inputHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  BY_HANDLE_FILE_INFORMATION out{};
  BY_HANDLE_FILE_INFORMATION in{};
  if (GetFileType(output) != FILE_TYPE_DISK) {
    return true;
  }
  if (GetFileInformationByHandle(output, &out) == 0 ||
      GetFileInformationByHandle(inputHandle, &in) == 0 ||
      (out.dwVolumeSerialNumber == in.dwVolumeSerialNumber &&
       out.nFileIndexHigh == in.nFileIndexHigh && out.nFileIndexLow == in.nFileIndexLow)) {
    return false;
  }
  return SetFilePointer(output, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(output) != 0;
}

}  // namespace

// In binary: text mode would end the file at its first Ctrl-Z byte and silently lose the rest.
// The line ends are read as text mode reads them (InputLineEnds). A directory does not open.
std::FILE* OpenInput(const char* path) {
  return std::fopen(path, "rb");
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
