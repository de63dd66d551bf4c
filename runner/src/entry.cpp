// The process entry: the process hands itself over to the program's main function.
#include "main.hpp"

int main(int argc, char** argv) {
  return velkor::runner::cli_main(argc, argv);
}
