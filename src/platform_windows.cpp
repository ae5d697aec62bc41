// File services on Windows, where text mode writes each new-line as CR LF.
#include <array>

#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

// The runtime's start-up code must hand over the arguments as typed: a FileName of "*.txt" names
// no file, it does not stand for the files that match it.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Text mode turns each new-line into CR LF as it fills the stream's buffer: a large one takes
// fewer system calls.
std::array<char, 128 * 1024> outputBuffer;

// The same volume and file index: the same file, whatever name, letter case or link reached it.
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

}  // namespace

// In binary: text mode would end the file at its first Ctrl-Z byte and silently lose the rest.
// The line ends are read as text mode reads them (InputLineEnds). A directory does not open.
std::FILE* OpenInput(const char* path) {
  return std::fopen(path, "rb");
}

std::FILE* OpenOutput(const char* path, std::FILE* input) {
  if (IsSameFile(input, path)) {
    return nullptr;
  }
  std::FILE* output = std::fopen(path, "w");
  if (output != nullptr) {
    static_cast<void>(std::setvbuf(output, outputBuffer.data(), _IOFBF, outputBuffer.size()));
  }
  return output;
}

LineEnds InputLineEnds() {
  return LineEnds::CrLfAsNewLine;
}
