// File services on POSIX systems, where text and binary streams are the same.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform.h"

namespace {

bool IsDirectory(std::FILE* opened) {
  struct stat status {};
  return fstat(fileno(opened), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether another run holds the output. Where the file system has no locks, runs go on
// without one.
bool HeldByAnother(int output) {
  return flock(output, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Empties the opened output unless it is the input itself, by whatever name or link: the same
// device and inode. Only a regular file that holds something is emptied; a FIFO or a device is
// written as it is. (Some file systems, ext4 among them, write a file that was emptied back to
// the disk as soon as it is closed, which an empty one need not pay for.)
bool EmptyUnlessInput(int output, std::FILE* input) {
  struct stat out {};
  struct stat in {};
  if (fstat(output, &out) != 0 || fstat(fileno(input), &in) != 0 ||
      (out.st_dev == in.st_dev && out.st_ino == in.st_ino)) {
    return false;
  }
  return !S_ISREG(out.st_mode) || out.st_size == 0 || ftruncate(output, 0) == 0;
}

}  // namespace

std::FILE* OpenInput(const char* path) {
  std::FILE* input = std::fopen(path, "r");
  if (input != nullptr && IsDirectory(input)) {
    std::fclose(input);
    return nullptr;
  }
  return input;
}

// Opened without emptying, as "w" would at once: first the lock, then, with the lock held, the
// check that it is not the input, against the opened file itself, and only then emptied.
std::FILE* OpenOutput(const char* path, std::FILE* input) {
  // A write to a pipe whose reader has gone, or past the file-size limit, fails and is
  // reported, instead of killing the run without a word.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));

  const int output = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (output < 0) {
    return nullptr;
  }
  std::FILE* stream = nullptr;
  if (!HeldByAnother(output) && EmptyUnlessInput(output, input)) {
    stream = fdopen(output, "w");
  }
  if (stream == nullptr) {
    close(output);
    return nullptr;
  }
  // The output is written in whole blocks already; a stream buffer would only copy them again.
  static_cast<void>(std::setvbuf(stream, nullptr, _IONBF, 0));
  return stream;
}

LineEnds InputLineEnds() {
  return LineEnds::AsStored;
}
