// A stand-in for a downloaded agent build: answers -version with its compiled-in version; started
// any other way (as the service) it runs a moment and ends with an error, as a build that fails
// at start-up.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) {
    std::printf("%s\n", PRINT_VERSION);
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 1;
}
