// KT4Config: finds KT4 converters on the local network and configures them.
#include "app/config_app.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  kt4::ui::Application application(argc, argv);
  CConfigApp app;
  app.InitInstance();
  return 0;
}
