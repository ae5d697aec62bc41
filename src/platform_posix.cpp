// File services on POSIX systems, where text and binary streams are the same.
#include <sys/stat.h>

#include "platform.h"

namespace {

bool IsDirectory(std::FILE* opened) {
  struct stat status {};
  return fstat(fileno(opened), &status) == 0 && S_ISDIR(status.st_mode);
}

// The same device and inode: the same file, whatever name or link reached it.
bool IsSameFile(std::FILE* opened, const char* path) {
  struct stat a {};
  struct stat b {};
  return fstat(fileno(opened), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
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

std::FILE* OpenOutput(const char* path, std::FILE* input) {
  if (IsSameFile(input, path)) {
    return nullptr;
  }
  std::FILE* output = std::fopen(path, "w");
  if (output != nullptr) {
    // The output is written in whole blocks already; a stream buffer would only copy them again.
    static_cast<void>(std::setvbuf(output, nullptr, _IONBF, 0));
  }
  return output;
}

LineEnds InputLineEnds() {
  return LineEnds::AsStored;
}
