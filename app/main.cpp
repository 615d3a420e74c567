// KT4Config: finds KT4 converters on the local network and configures them.
#include <cstdio>
#include <cstring>

#include "app/config_app.h"
#include "platform/ui/application.h"
#include "usb/config_file.h"

int main(int argc, char** argv) {
  kt4::usb::IgnoreFileSizeSignal();
  // Answered before the toolkit starts, so that it works without a display (scripts, package checks).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("KT4Config %s\n", KT4_VERSION);
    return 0;
  }
  kt4::ui::Application application(argc, argv);
  CConfigApp app;
  app.InitInstance();
  return 0;
}
