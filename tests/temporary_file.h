// A binary temporary file, open for reading and writing, deleted when closed.
//
// Not std::tmpfile() on Windows: the runtime's tmpfile (Wine's msvcrt, which the Windows build's
// tests run on) takes a name from _tempnam, whose GetTempFileName makes a file named after the
// millisecond tick ("t43e4.tmp"), deletes it again and returns the name alone; tmpfile then opens
// that name with _O_CREAT but no _O_EXCL. Two threads or processes that ask within the same
// millisecond get the same name: one deletes the file the other opened, whose open then fails
// (tmpfile returns null) or which both then write. The tests' executables running side by side
// (ctest -j) did so, as do the threads of TemporaryFiles.EachIsItsOwnWhenTakenAtOnce. Here the
// name holds the process and a count, and the file is created only where none stands.
#pragma once

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>

inline std::FILE* TemporaryFile() {
  static std::atomic<unsigned> count{0};
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH - 48) {
    return nullptr;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%sswaptext-test-%lx-%x.tmp", folder, GetCurrentProcessId(),
                  count++);
    const int fd = _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                         _S_IREAD | _S_IWRITE);
    if (fd != -1) {
      return _fdopen(fd, "w+b");
    }
    if (errno != EEXIST) {  // else the name is taken: the next count
      return nullptr;
    }
  }
  return nullptr;
}
#else
// glibc's tmpfile creates its file exclusively (O_TMPFILE, or O_EXCL).
inline std::FILE* TemporaryFile() { return std::tmpfile(); }
#endif
