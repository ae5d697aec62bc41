/* A plain copy, 512 KiB at a time with fread and fwrite in binary mode: the floor for a Windows
   program that reads and writes every byte, which bench/run.sh times Swaptext.exe against under
   Wine. copy SOURCE TARGET */
#include <stdio.h>

int main(int argc, char* argv[]) {
  static char block[512 * 1024];
  if (argc < 3) {
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (in == NULL || out == NULL) {
    return 1;
  }
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) {
    if (fwrite(block, 1, got, out) != got) {
      return 1;
    }
  }
  return fclose(out) != 0 || ferror(in) ? 1 : 0;
}
