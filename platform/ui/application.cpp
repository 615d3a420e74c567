#include "platform/ui/application.h"

#include <QApplication>
#include <QThread>

namespace kt4::ui {

struct Application::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {
    // Dialogs come and go during one run of the program; only the application ends it.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  QApplication app;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

Application::~Application() = default;

bool IsUiThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void InvokeOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  auto* app = QCoreApplication::instance();
  if (app == nullptr) {
    return;
  }
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

}  // namespace kt4::ui
