#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::puts("velkor-test " VELKOR_VERSION);
      return 0;
    }
  }
  std::puts("velkor-test " VELKOR_VERSION);
  return 0;
}
