#include "cli/options.h"

int main(int argc, char** argv) { return sonvix::run_sonvix(argc, argv); }
