// sonvix-batch: converts, or takes stock of, whole folders of sound files
// through the library, many files at once.
#include <signal.h>

#include <cstdio>

#include "batch/merge.h"
#include "batch/options.h"
#include "batch/run.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG: that file fails and the
  // run goes on, where the signal would end the process.
  signal(SIGXFSZ, SIG_IGN);
  const batch::Parsed parsed = batch::parse_command_line(argc, argv);
  switch (parsed.kind) {
    case batch::Parsed::HELP:
      std::fputs(batch::help_text, stdout);
      return 0;
    case batch::Parsed::VERSION:
      std::printf("sonvix-batch %s\n", SONVIX_VERSION);
      return 0;
    case batch::Parsed::USAGE_ERROR:
      if (!parsed.error.empty()) std::fprintf(stderr, "sonvix-batch: %s\n", parsed.error.c_str());
      std::fputs("Try 'sonvix-batch --help' for more information.\n", stderr);
      return 2;
    case batch::Parsed::RUN:
      break;
  }
  return parsed.settings.summarize ? batch::summarize(parsed.settings) : batch::run(parsed.settings);
}
