// KT4Config: finds KT4 converters on the local network and configures them.
#include <cstdio>
#include <cstring>

#include "app/config_app.h"
#include "platform/base/messages.h"
#include "platform/base/process.h"
#include "platform/base/stop_signals.h"
#include "platform/ui/application.h"

namespace {

// The manual page (packaging/man/KT4Config.1) names the same options; a test compares them.
constexpr const char* kHelp = kt4::TrMark(R"(Usage: KT4Config [--help | --version]

Finds the KT4 converters on the local network and configures them, in a window; or one converter
through its USB cable. kt4ctl does the same from the command line.

  --help      show this text
  --version   show the version
)");

}  // namespace

int main(int argc, char** argv) {
  kt4::IgnoreFileSizeSignal();
  // Answered before the toolkit starts, so that they work without a display (scripts, package checks).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("KT4Config %s\n", KT4_VERSION);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kt4::Tr(kHelp), stdout);
    return 0;
  }
  // SIGINT, SIGTERM and SIGHUP close the windows as their close boxes do: a connected console is logged
  // out before the program ends, with 128 + the signal's number.
  kt4::StopSignals stop;
  kt4::ui::Application application(argc, argv);
  kt4::ui::EndRunsOnStopSignal();
  CConfigApp app;
  app.InitInstance();
  const int signal_number = kt4::StopSignals::Received();
  return signal_number != 0 ? kt4::StopSignals::ExitStatus(signal_number) : 0;
}
