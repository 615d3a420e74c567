// A window's size on the screen: the dialog font on a desktop with a larger font, windows that fit the
// screen (scrolling inside when their template is larger), resizable windows whose controls follow, and
// the remembered placement of a window.
#include <QApplication>
#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>
#include <optional>

#include "platform/ui/settings.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

// Qt's own default font on Linux, which it uses when no desktop theme names one (a bare X server, the
// offscreen platform): the generic theme's 9-point "Sans Serif". Against it the templates keep their size.
constexpr double kToolkitDefaultPoints = 9.0;

double PointsOf(const QFont& font) {
  if (font.pointSizeF() > 0) {
    return font.pointSizeF();
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
  return font.pixelSize() > 0 ? font.pixelSize() * 72.0 / dpi : kToolkitDefaultPoints;
}

// The room that a window manager's frame takes around a window: its title bar and borders. Qt learns the
// frame only once the window is on screen, so this is an estimate, on the generous side, from the title
// font (desktops draw their title bars about twice its height).
QSize FrameAllowance() {
  const int title = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).height();
  return QSize(16, 2 * title + 16);
}

// The screen a window opens on: its owner's, else the one under its (restored) place, else the primary.
QScreen* ScreenFor(const QWidget* window) {
  if (const QWidget* owner = window->parentWidget()) {
    return owner->window()->screen();
  }
  if (QScreen* screen = QGuiApplication::screenAt(window->geometry().center())) {
    return screen;
  }
  return QGuiApplication::primaryScreen();
}

}  // namespace

double DesktopFontScale() {
  const double points = PointsOf(QApplication::font());
  return points > kToolkitDefaultPoints ? points / kToolkitDefaultPoints : 1.0;
}

bool Dialog::Window::is_resizable() const {
  return (owner->template_.style & kResizable) != 0 && !is_child_panel();
}

void Dialog::Window::ApplyGeometry() {
  if (is_child_panel()) {
    return;
  }
  const int bar = menu_bar != nullptr ? menu_bar->sizeHint().height() : 0;
  const QSize needed(template_client.width(), template_client.height() + bar);
  QSize room = needed;
  if (QScreen* screen = ScreenFor(this)) {
    room = screen->availableGeometry().size() - FrameAllowance();
  }
  if ((needed.width() > room.width() || needed.height() > room.height()) && scroller == nullptr) {
    // Larger than the screen allows: the client area scrolls inside a window that fits.
    scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);  // Tab goes from control to control, as without it
    scroller->setWidgetResizable(is_resizable());
    client->setMinimumSize(template_client);
    scroller->setWidget(client);
    scroller->show();
    // What the keyboard reaches comes into view (Tab does that by itself; a mnemonic does not).
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (now != nullptr && client->isAncestorOf(now)) {
        scroller->ensureWidgetVisible(now);
      }
    });
  }
  QSize size = needed;
  if (scroller != nullptr) {
    // A scroll bar takes room across the way it scrolls.
    const int bar_extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (needed.height() > room.height()) {
      size.rwidth() += bar_extent;
    }
    if (needed.width() > room.width()) {
      size.rheight() += bar_extent;
    }
    size = size.boundedTo(room);
  }
  if (is_resizable()) {
    setMinimumSize(size);
    // A larger size (restored, or the user's) stays, as far as the screen has room for it.
    if (!isMaximized()) {
      resize(this->size().expandedTo(size).boundedTo(room.expandedTo(size)));
    }
  } else {
    setFixedSize(size);
  }
  PlaceClient();
}

void Dialog::Window::PlaceClient() {
  if (is_child_panel()) {
    return;
  }
  const int bar = menu_bar != nullptr ? menu_bar->sizeHint().height() : 0;
  if (menu_bar != nullptr) {
    menu_bar->setGeometry(0, 0, width(), bar);
  }
  const QRect area(0, bar, width(), std::max(0, height() - bar));
  if (scroller != nullptr) {
    scroller->setGeometry(area);
    return;
  }
  client->setGeometry(
      QRect(area.topLeft(), is_resizable() ? area.size().expandedTo(template_client) : template_client));
}

void Dialog::Window::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceClient();
}

bool Dialog::Window::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client && event->type() == QEvent::Resize) {
    FollowClientSize();
  }
  return QDialog::eventFilter(watched, event);
}

void Dialog::Window::FollowClientSize() {
  const QSize extra = (client->size() - template_client).expandedTo(QSize(0, 0));
  for (const Anchored& a : anchored) {
    QRect rect = a.rect;
    rect.translate((a.style & kMoveX) ? extra.width() : 0, (a.style & kMoveY) ? extra.height() : 0);
    if (a.style & kGrowX) {
      rect.setWidth(rect.width() + extra.width());
    }
    if (a.style & kGrowY) {
      rect.setHeight(rect.height() + extra.height());
    }
    a.widget->setGeometry(rect);
  }
}

QRect Dialog::Window::VisibleClientRect() const {
  if (scroller == nullptr) {
    return client->rect();
  }
  return QRect(-client->pos(), scroller->viewport()->size()) & client->rect();
}

void Dialog::Window::RestorePlacement(const std::string& key) {
  const std::optional<std::string> saved = LoadSetting(key + "/geometry");
  if (saved && !saved->empty()) {
    // Qt brings a window that no screen shows any more back onto one; ApplyGeometry then keeps it within
    // the screen's room.
    restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
  }
}

void Dialog::Window::StorePlacement(const std::string& key) {
  StoreSetting(key + "/geometry", saveGeometry().toBase64().toStdString());
}

}  // namespace kt4::ui
