// A stand-in for a downloaded agent build: answers -version with its compiled-in version.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) std::printf("%s\n", PRINT_VERSION);
  return 0;
}
