#include "platform/ui/services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <atomic>

#include "platform/ui/dialog.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

// Title-bar buttons that a window manager may draw beside a message box's title: close, and on some
// desktops minimise and maximise too.
constexpr int kTitleBarButtons = 3;

// A message box is made at least this wide: its title in the title font, with room on either side of it
// and for the frame's buttons. Qt sizes a box by its text and buttons and leaves only a little room for
// the title, so a short text ("Pobrano konfigurację") got a title that the window manager cut to
// "KT4...nfig". Never wider than the screen.
int MessageBoxMinimumWidth(const QMessageBox& box) {
  QFont title_font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  title_font.setBold(true);
  const QFontMetrics metrics(title_font);
  const int bar_height =
      std::max(box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box), 2 * metrics.height());
  int width = metrics.horizontalAdvance(box.windowTitle()) + (kTitleBarButtons + 2) * bar_height;
  if (const QScreen* screen = box.screen()) {
    width = std::min(width, screen->availableGeometry().width());
  }
  return width;
}

// QMessageBox fixes its own size from its layout whenever it is shown: the minimum width goes in as a
// row of the layout that holds nothing but that width.
void ReserveWidth(QMessageBox& box, int width) {
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
}

class DesktopServices final : public Services {
 public:
  int ShowMessageBox(const MessageBoxRequest& request) override {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton,
                    WidgetOfHandle(request.owner));
    box.setTextFormat(Qt::PlainText);
    // A title and a close box; neither minimise nor maximise.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    ReserveWidth(box, MessageBoxMinimumWidth(box));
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
