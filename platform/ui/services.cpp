#include "platform/ui/services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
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
                    QString::fromStdString(request.text), QMessageBox::NoButton,
                    WidgetOfHandle(request.owner));
    box.setTextFormat(Qt::PlainText);
    if (!request.question) {
      box.addButton(QMessageBox::Ok);
      box.exec();
      return IDOK;
    }
    QPushButton* yes = box.addButton(QString::fromStdString(request.question->yes), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromStdString(request.question->no), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? IDYES : IDNO;
  }

  std::optional<std::string> GetOpenFileName(const FileDialogRequest& request) override {
    QString path = QFileDialog::getOpenFileName(WidgetOfHandle(request.owner), QString(),
                                                QString::fromStdString(request.initial_name),
                                                QString::fromStdString(request.filter));
    if (path.isEmpty()) {
      return std::nullopt;
    }
    return path.toStdString();
  }

  std::optional<std::string> GetSaveFileName(const FileDialogRequest& request) override {
    QFileDialog::Options options;
    if (!request.confirm_overwrite) {
      options |= QFileDialog::DontConfirmOverwrite;
    }
    QString path = QFileDialog::getSaveFileName(WidgetOfHandle(request.owner), QString(),
                                                QString::fromStdString(request.initial_name),
                                                QString::fromStdString(request.filter), nullptr, options);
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
