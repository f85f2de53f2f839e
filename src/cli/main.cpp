// zeph: the command-line client.
#include <cstdio>
#include <cstring>

#include "platform/program_version.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: zeph [OPTIONS] COMMAND [ARGS...]\n"
               "\n"
               "Options:\n"
               "  --version   print the program version\n"
               "  --help      show this help\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("zeph %s\n", zeph::ProgramVersion());
    return 0;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "zeph: unknown command '%s'\nRun 'zeph --help' for usage.\n", argv[1]);
  return 2;
}
