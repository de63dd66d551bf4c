#include "cli.hpp"

int main(int argc, char** argv) {
  return velkor::cli::cli_main(argc, argv);
}
