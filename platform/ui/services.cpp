#include "platform/ui/services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <atomic>

#include "platform/ui/dialog.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

class DesktopServices final : public Services {
 public:
  int ShowMessageBox(const MessageBoxRequest& request) override {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::Ok, WidgetOfHandle(request.owner));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
  }

  std::optional<std::string> GetOpenFileName(WindowHandle owner, const std::string& initial_name) override {
    QString path =
        QFileDialog::getOpenFileName(WidgetOfHandle(owner), QString(), QString::fromStdString(initial_name));
    if (path.isEmpty()) {
      return std::nullopt;
    }
    return path.toStdString();
  }

  std::optional<std::string> GetSaveFileName(WindowHandle owner, const std::string& initial_name,
                                             bool confirm_overwrite) override {
    QFileDialog::Options options;
    if (!confirm_overwrite) {
      options |= QFileDialog::DontConfirmOverwrite;
    }
    QString path = QFileDialog::getSaveFileName(
        WidgetOfHandle(owner), QString(), QString::fromStdString(initial_name), QString(), nullptr, options);
    if (path.isEmpty()) {
      return std::nullopt;
    }
    return path.toStdString();
  }

  bool OpenUrl(const std::string& url) override {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  }

  void SetWaitCursor(bool on) override {
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
};

DesktopServices desktop_services;
std::atomic<Services*> current_services{nullptr};

}  // namespace

Services& GetServices() {
  Services* services = current_services.load();
  return services != nullptr ? *services : desktop_services;
}

void SetServices(Services* services) {
  current_services.store(services);
}

}  // namespace kt4::ui
