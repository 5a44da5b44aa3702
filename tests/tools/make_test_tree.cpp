// Writes the batch tests' tree of inputs below DIR, for comparing two builds
// on it (bench/same_output.sh): make_test_tree DIR
#include <cstdio>

#include "batch_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_tree DIR\n");
    return 2;
  }
  batch_support::make_tree(argv[1]);
  return 0;
}
