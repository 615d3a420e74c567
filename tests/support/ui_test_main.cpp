// Test main for suites that run dialogs offscreen.
#include <QString>
#include <QtGlobal>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ui/application.h"
#include "tests/support/ui_test.h"

namespace {

// The offscreen plugin reports that it cannot pass size hints to a window system it does not have.
void DropKnownNoise(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.contains(QStringLiteral("propagateSizeHints"))) {
    return;
  }
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) {
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) {
    return RUN_ALL_TESTS();
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Each test process gets a private runtime directory, as Qt wants one with mode 0700.
  std::string runtime_dir = "/tmp/kt4-test-runtime-" + std::to_string(::getpid());
  ::mkdir(runtime_dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  qInstallMessageHandler(DropKnownNoise);

  kt4::ui::Application app(argc, argv);
  kt4::tests::InstallUiTestEnvironment();
  int result = RUN_ALL_TESTS();
  ::rmdir(runtime_dir.c_str());
  return result;
}
