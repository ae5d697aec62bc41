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

#include <algorithm>
#include <array>
#include <string_view>

// The runtime's start-up code must hand over the arguments as typed: a FileName of "*.txt" names
// no file, it does not stand for the files that match it.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Locks all of a file, as far as it may ever grow, for this handle alone: others' locks on any
// part of it are refused until it is closed.
bool LockWhole(HANDLE file, DWORD& error) {
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole) != 0) {
    return true;
  }
  error = GetLastError();
  return false;
}

// What a lock on the last byte a file can have, which only a lock on all of it covers, shows
// through the handle `file`: free (it is taken and given back at once), held through another
// handle, or nothing, where the file system has no locks.
enum class LastByte { Free, Held, NoLocks };

LastByte ProbeLastByte(HANDLE file) {
  OVERLAPPED last{};
  last.Offset = MAXDWORD - 1;
  last.OffsetHigh = MAXDWORD;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &last) != 0) {
    UnlockFileEx(file, 0, 1, 0, &last);
    return LastByte::Free;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LastByte::Held : LastByte::NoLocks;
}

// Whether two disk files are one by their identity: the same volume and file index. Where that
// cannot be told, they count as one, so that nothing is emptied. (Under Wine the volume's serial
// number follows the drive letter, and files on mounts without one show serial 0 and their inode
// as index, so the identity can mistake both ways there: the lock test comes first.)
bool SameIdentity(HANDLE output, HANDLE input) {
  BY_HANDLE_FILE_INFORMATION out{};
  BY_HANDLE_FILE_INFORMATION in{};
  return GetFileInformationByHandle(output, &out) == 0 ||
         GetFileInformationByHandle(input, &in) == 0 ||
         (out.dwVolumeSerialNumber == in.dwVolumeSerialNumber &&
          out.nFileIndexHigh == in.nFileIndexHigh && out.nFileIndexLow == in.nFileIndexLow);
}

// Whether the output, locked whole by this run (`locked`), is the input, by whatever name, letter
// case, link, drive letter or mount: a lock through the input's handle then meets this run's own,
// as no lock on another file can. That tells only where the input's last byte was free before
// the output was locked (`before`): else, and without locks, the identity tells.
bool IsInput(HANDLE output, bool locked, HANDLE input, LastByte before) {
  if (GetFileType(output) != FILE_TYPE_DISK || GetFileType(input) != FILE_TYPE_DISK) {
    return false;  // a pipe, NUL, a console or another device as input is read like any file
  }
  if (locked && before == LastByte::Free) {
    const LastByte now = ProbeLastByte(input);
    if (now != LastByte::NoLocks) {
      return now == LastByte::Held;
    }
  }
  return SameIdentity(output, input);
}

// A word's bytes in `codePage`, exactly: false where a character has no exact form there (no
// best fit, no default character) or the bytes do not fit in `into` with their terminator.
bool StoreInCodePage(UINT codePage, std::wstring_view word, WordBuffer& into) {
  if (word.empty()) {
    into[0] = '\0';
    return true;
  }
  const int capacity = static_cast<int>(into.size()) - 1;
  const int length = static_cast<int>(word.size());
  BOOL usedDefault = FALSE;
  int stored = 0;
  if (codePage == CP_UTF8) {  // takes neither flag; a lone surrogate is not a character
    stored = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, word.data(), length, into.data(),
                                 capacity, nullptr, nullptr);
  } else {
    stored = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, word.data(), length, into.data(),
                                 capacity, nullptr, &usedDefault);
  }
  if (stored <= 0 || usedDefault) {
    return false;
  }
  into[static_cast<std::size_t>(stored)] = '\0';
  return true;
}

// A word's units as typed, in the byte order of UTF-16 text of `kind`.
bool StoreAsUtf16(std::wstring_view word, TextKind kind, WordBuffer& into) {
  std::array<char16_t, WordCapacity> units{};
  if (word.size() > units.size()) {
    return false;
  }
  std::copy(word.begin(), word.end(), units.begin());
  return StoreUtf16Units(units.data(), word.size(), kind, into.data(), into.size());
}

bool HoldsBeyondAscii(std::wstring_view word) {
  return std::any_of(word.begin(), word.end(), [](wchar_t unit) { return unit > 0x7F; });
}

// Reads on from where the sample ended to the input's first byte above 0x7F, and tells from 64 KiB
// there whether the text is UTF-8 (KindOfBytes); with none, it stays ASCII. Then it goes back to
// where it started: it keeps nothing but the kind. False where a read or a seek fails.
bool KindPastAscii(std::FILE* input, TextKind& kind) {
  static std::array<char, KindSampleSize> window;
  const __int64 resume = _ftelli64(input);
  std::size_t size = 0;
  while (resume >= 0 && (size = std::fread(window.data(), 1, window.size(), input)) > 0) {
    const auto beyond = std::find_if(window.begin(), window.begin() + size,
                                     [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    if (beyond != window.begin() + size) {
      size = static_cast<std::size_t>(std::copy(beyond, window.begin() + size, window.begin()) -
                                      window.begin());
      size += std::fread(window.data() + size, 1, window.size() - size, input);
      kind = KindOfBytes({window.data(), size}, size == window.size());
      break;
    }
  }
  return resume >= 0 && std::ferror(input) == 0 && _fseeki64(input, resume, SEEK_SET) == 0;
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

bool ReadsAtOnce(std::FILE* input) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)))) == FILE_TYPE_DISK;
}

// Each unit of the command line takes a byte at least in the 8-bit encodings, and two in UTF-16.
bool FitsSomeEncoding(std::wstring_view word) {
  return word.size() < WordCapacity;
}

// Both words take one encoding, the one the input's text is in: in UTF-16 text the units as
// typed; in UTF-8 text UTF-8; in other 8-bit text the ANSI code page, which a file saved in it
// holds, and a word it cannot hold is refused (as UTF-8 it would be spliced into text of another
// encoding). In text that is ASCII so far, where a word holds a letter beyond ASCII, a file is read
// on to its first byte beyond ASCII to tell which of the two it is (a pipe or a device cannot be
// read twice); where it holds none, the code page where it holds each character of both words
// exactly, else UTF-8 (a word that the code page cannot hold is not in a file saved in it, and
// UTF-8 is what editors save).
WordsTaken StoreWords(std::FILE* input, std::wstring_view find, std::wstring_view replace,
                      InputSample& sample, WordBuffer& ToFind, WordBuffer& ToReplace) {
  const auto taken = [](bool stored) { return stored ? WordsTaken::Stored : WordsTaken::Refused; };
  TextKind& kind = sample.kind;
  if (IsUtf16(kind)) {
    return taken(StoreAsUtf16(find, kind, ToFind) && StoreAsUtf16(replace, kind, ToReplace));
  }
  if (kind == TextKind::Ascii && sample.size == sample.bytes.size() && ReadsAtOnce(input) &&
      (HoldsBeyondAscii(find) || HoldsBeyondAscii(replace)) && !KindPastAscii(input, kind)) {
    return WordsTaken::InputUnreadable;
  }
  if (kind != TextKind::Utf8 && StoreInCodePage(GetACP(), find, ToFind) &&
      StoreInCodePage(GetACP(), replace, ToReplace)) {
    return WordsTaken::Stored;
  }
  return taken(kind != TextKind::EightBit && StoreInCodePage(CP_UTF8, find, ToFind) &&
               StoreInCodePage(CP_UTF8, replace, ToReplace));
}

// Opened without emptying, as "w" would at once: first the lock, then, with the lock held, the
// check that it is not the input, against the opened file itself; EmptyOutput empties it. In
// binary, as the input: the matcher writes each new-line as CR LF itself (InputLineEnds), which
// is faster than the runtime's text mode and gives the same bytes. Where the file system has no
// locks, runs go on without one.
std::FILE* OpenOutput(const char* path, std::FILE* input) {
  const auto inputHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  const LastByte before = ProbeLastByte(inputHandle);
  const int output = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (output < 0) {
    return nullptr;
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(output));
  // A character device (NUL, a console) is written without a lock, as on POSIX systems.
  DWORD error = 0;
  const bool locked = GetFileType(handle) != FILE_TYPE_CHAR && LockWhole(handle, error);
  std::FILE* stream = nullptr;
  if (error != ERROR_LOCK_VIOLATION && !IsInput(handle, locked, inputHandle, before)) {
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

// Only a disk file that holds something is emptied; a device is written as it is. (Under Wine on
// ext4 an emptied file, even one that was empty, is written back to the disk as it is closed, in
// this process's time: 4-12 % of a run's CPU time on a new output.)
bool EmptyOutput(std::FILE* output) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output)));
  LARGE_INTEGER size{};
  return GetFileType(handle) != FILE_TYPE_DISK ||
         (GetFileSizeEx(handle, &size) != 0 &&
          (size.QuadPart == 0 ||
           (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(handle) != 0)));
}

// Not on Windows: NTFS allocates a growing file's clusters as it is written.
void ReserveOutput(std::FILE* output, std::FILE* input) {
  static_cast<void>(output);
  static_cast<void>(input);
}

bool CloseOutput(std::FILE* output) {
  return std::fclose(output) == 0;
}

LineEnds InputLineEnds() {
  return LineEnds::CrLfAsNewLine;
}

// A pipe is read by the runtime's _read, and a disk file or a device by fread. Where a read fails
// part-way through an fread, Wine's fread gives 0 for all it read in that call; and a pipe's
// writer that disconnects it (DisconnectNamedPipe) fails the reader's next read, which on Windows
// is the end of the input, as a writer's close is (the runtime reads that as the end itself).
namespace {

struct PipeRead {
  bool ended;
  bool failed;
};
PipeRead pipeRead{false, false};

bool IsPipe(std::FILE* input) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)))) == FILE_TYPE_PIPE;
}

// Whether the writer of a pipe that failed a read has broken it off or disconnected it.
bool WriterGone(std::FILE* input) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  if (PeekNamedPipe(handle, nullptr, 0, nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

std::size_t ReadInput(std::FILE* input, char* into, std::size_t size) {
  if (!IsPipe(input)) {
    return std::fread(into, 1, size, input);
  }
  std::size_t got = 0;
  while (got < size && !pipeRead.ended && !pipeRead.failed) {
    const int asked = static_cast<int>(std::min<std::size_t>(size - got, 1u << 30));
    const int read = _read(_fileno(input), into + got, static_cast<unsigned>(asked));
    if (read > 0) {
      got += static_cast<std::size_t>(read);
    } else if (read == 0 || WriterGone(input)) {
      pipeRead.ended = true;
    } else {
      pipeRead.failed = true;
    }
  }
  return got;
}

bool InputEnded(std::FILE* input) {
  if (IsPipe(input)) {
    return pipeRead.ended && !pipeRead.failed;
  }
  return std::ferror(input) == 0 && std::feof(input) != 0;
}
