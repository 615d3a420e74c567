// kt4ctl: KT4 converters from the command line.
#include <csignal>
#include <iostream>

#include "cli/kt4ctl.h"
#include "platform/base/process.h"

int main(int argc, char** argv) {
  // A pipe closed early (kt4ctl search | head) ends the output, not the program with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  kt4::IgnoreFileSizeSignal();
  kt4::cli::Args args(argv + 1, argv + argc);
  int status = kt4::cli::Main(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
