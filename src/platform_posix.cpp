// File services on POSIX systems, where text and binary streams are the same.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform.h"

namespace {

bool IsDirectory(std::FILE* opened) {
  struct stat status {};
  return fstat(fileno(opened), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the output is a character device (/dev/null, a terminal): written without a lock, as
// nothing of it stays at rest for two runs to garble, and a lock on it would hold off every run on
// the machine that writes it, from whatever folder.
bool IsCharacterDevice(int output) {
  struct stat status {};
  return fstat(output, &status) == 0 && S_ISCHR(status.st_mode);
}

// Whether another run holds the output. Two kinds of lock, so that every other run sees one:
// `flock`, and a record lock on the whole file, which Wine takes for a Windows program's
// LockFileEx and `flock` does not see. (The record lock belongs to this open file, where the
// system has such locks, so that closing another descriptor of the file keeps it.) Where the file
// system has no locks, runs go on without one.
bool HeldByAnother(int output) {
  if (flock(output, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return true;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the first byte, l_len 0: to the end, however far it grows
#ifdef F_OFD_SETLK
  const int command = F_OFD_SETLK;
#else
  const int command = F_SETLK;
#endif
  return fcntl(output, command, &whole) != 0 && (errno == EAGAIN || errno == EACCES);
}

// Whether the output is the input itself, by whatever name or link: the same device and inode.
// Where that cannot be told, it counts as the input, so that nothing is emptied.
bool IsInput(int output, std::FILE* input) {
  struct stat out {};
  struct stat in {};
  return fstat(output, &out) != 0 || fstat(fileno(input), &in) != 0 ||
         (out.st_dev == in.st_dev && out.st_ino == in.st_ino);
}

// The bytes ReserveOutput asked to reserve, 0 where it asked for none: one output a run. (A
// reservation that fails part-way, on a disk nearly full, may keep what it got.)
off_t reservedSize = 0;

}  // namespace

void StartRun() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

std::FILE* OpenInput(const char* path) {
  std::FILE* input = std::fopen(path, "r");
  if (input != nullptr && IsDirectory(input)) {
    std::fclose(input);
    return nullptr;
  }
  return input;
}

bool ReadsAtOnce(std::FILE* input) {
  struct stat status {};
  return fstat(fileno(input), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

// A word as the bytes given, and its terminator.
bool StoreBytes(std::string_view word, WordBuffer& into) {
  if (word.size() >= into.size()) {
    return false;
  }
  std::memcpy(into.data(), word.data(), word.size());
  into[word.size()] = '\0';
  return true;
}

bool StoreAsUtf16(std::string_view word, TextKind kind, WordBuffer& into) {
  std::size_t units = 0;
  return StoreUtf8AsUtf16(word, kind, into.data(), into.size(), units);
}

}  // namespace

bool FitsSomeEncoding(std::string_view word) {
  WordBuffer scratch{};
  return word.size() < scratch.size() || StoreAsUtf16(word, TextKind::Utf16Le, scratch);
}

// The bytes as given; in UTF-16 text, those bytes read as UTF-8. Text that is UTF-16 by its look
// alone is matched as UTF-16 only where both words can be: else as the bytes it holds, as it was
// before such text was told apart, so that no run that worked is refused.
WordsTaken StoreWords(std::FILE* input, std::string_view find, std::string_view replace,
                      InputSample& sample, WordBuffer& ToFind, WordBuffer& ToReplace) {
  static_cast<void>(input);
  if (IsUtf16(sample.kind)) {
    if (StoreAsUtf16(find, sample.kind, ToFind) && StoreAsUtf16(replace, sample.kind, ToReplace)) {
      return WordsTaken::Stored;
    }
    if (MarkSize({sample.bytes.data(), sample.size}, sample.kind) > 0) {
      return WordsTaken::Refused;
    }
    sample.kind = TextKind::EightBit;
  }
  return StoreBytes(find, ToFind) && StoreBytes(replace, ToReplace) ? WordsTaken::Stored
                                                                    : WordsTaken::Refused;
}

// Opened without emptying, as "w" would at once: first the lock, then, with the lock held, the
// check that it is not the input, against the opened file itself; EmptyOutput empties it.
std::FILE* OpenOutput(const char* path, std::FILE* input) {
  const int output = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (output < 0) {
    return nullptr;
  }
  std::FILE* stream = nullptr;
  if ((IsCharacterDevice(output) || !HeldByAnother(output)) && !IsInput(output, input)) {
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

// Only a regular file that holds something is emptied. (Some file systems, ext4 among them, write
// a file that was emptied back to the disk as soon as it is closed, which an empty one need not
// pay for.)
bool EmptyOutput(std::FILE* output) {
  struct stat status {};
  const int file = fileno(output);
  return fstat(file, &status) == 0 &&
         (!S_ISREG(status.st_mode) || status.st_size == 0 || ftruncate(file, 0) == 0);
}

// On ext4 a file that grows write by write takes its blocks one delayed allocation at a time, a
// large part of a run's system time: one reservation of the input's size (a kept size, so the
// file's length stays what is written) costs less (measured: bench/README.md). Only a regular
// input and output, and only on ext4; a tmpfs, say, pays more for it.
void ReserveOutput(std::FILE* output, std::FILE* input) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  struct stat in {};
  struct stat out {};
  struct statfs system {};
  const int file = fileno(output);
  if (fstat(fileno(input), &in) == 0 && S_ISREG(in.st_mode) && in.st_size > 0 &&
      fstat(file, &out) == 0 && S_ISREG(out.st_mode) && fstatfs(file, &system) == 0 &&
      system.f_type == EXT4_SUPER_MAGIC) {
    reservedSize = in.st_size;
    static_cast<void>(fallocate(file, FALLOC_FL_KEEP_SIZE, 0, in.st_size));  // only speed is lost
  }
#else
  static_cast<void>(output);
  static_cast<void>(input);
#endif
}

// Truncating to its own size gives back the blocks reserved past the file's end (ext4 keeps them
// otherwise).
bool CloseOutput(std::FILE* output) {
  struct stat out {};
  const int file = fileno(output);
  if (reservedSize > 0 && fstat(file, &out) == 0 && out.st_size < reservedSize) {
    if (ftruncate(file, out.st_size) != 0) {
      // Only room is lost. (The result is read: glibc's checked build warns of a cast to void.)
    }
  }
  return std::fclose(output) == 0;
}

LineEnds InputLineEnds() {
  return LineEnds::AsStored;
}

std::size_t ReadInput(std::FILE* input, char* into, std::size_t size) {
  return std::fread(into, 1, size, input);
}

bool InputEnded(std::FILE* input) {
  return std::ferror(input) == 0 && std::feof(input) != 0;
}
