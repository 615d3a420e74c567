#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/ui/application.h"
#include "platform/ui/services.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {

// ---------------------------------------------------------------------------------------------------------
// Modal runs

// Guarded by `mutex`: the state of this dialog's modal run, shared between the user-interface thread
// (which starts and finishes runs) and any thread that asks the run to end.
struct Dialog::RunState {
  enum class Phase { kIdle, kStarting, kRunning };
  std::mutex mutex;
  Phase phase = Phase::kIdle;
  QEventLoop* loop = nullptr;    // the running loop (kRunning only)
  QPointer<QObject> window;      // context of queued end requests
  std::deque<int> pending_ends;  // end requests made while no run was looping, oldest first
};

namespace {

// Guarded by modal_mutex: every modal run under way, innermost last. Written by the user-interface thread
// only; read from any thread (the test watchdog ends stray runs).
std::mutex modal_mutex;
std::vector<Dialog*> modal_runs;
std::function<void(Dialog&)> modal_observer;  // user-interface thread only

// User-interface thread only: live windows by handle, for parenting desktop dialogs.
std::map<WindowHandle, Dialog::Window*>& LiveWindows() {
  static std::map<WindowHandle, Dialog::Window*> windows;
  return windows;
}

}  // namespace

QEvent::Type MessageEvent::Type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QWidget* WidgetOfHandle(WindowHandle handle) {
  auto it = LiveWindows().find(handle);
  return it == LiveWindows().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------------------
// The window

namespace {

QString Qs(const char* text) {
  return QString::fromUtf8(text != nullptr ? text : "");
}

Qt::WindowFlags FlagsFor(std::uint32_t style) {
  if (style & kChildPanel) {
    return Qt::Dialog | Qt::FramelessWindowHint;
  }
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  if (style & kCaption) {
    flags |= Qt::WindowTitleHint;
  }
  if (style & kSysMenu) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  if (style & kMinimizeBox) {
    flags |= Qt::WindowMinimizeButtonHint;
  }
  if (style & kMaximizeBox) {
    flags |= Qt::WindowMaximizeButtonHint;
  }
  return flags;
}

}  // namespace

Dialog::Window::Window(Dialog* owner_dialog, QWidget* parent)
    : QDialog(parent, FlagsFor(owner_dialog->template_.style)), owner(owner_dialog) {
  const DialogTemplate& t = owner->template_;
  setWindowTitle(Qs(t.caption));
  setModal(false);  // modality is set by the run itself

  QFont font(Qs(t.font_face), t.font_points);
  setFont(font);
  // Dialog base units from the font, as the desktop platform computes them: the average width of the
  // 52 letters, rounded, and the full character height.
  QFontMetrics metrics(font);
  int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_x = std::max(1, (letters / 26 + 1) / 2);
  base_y = std::max(1, metrics.height());

  client = new QWidget(this);
  QRect client_rect = DialogUnitsToPixels(0, 0, t.cx, t.cy);
  client->setGeometry(0, 0, client_rect.width(), client_rect.height());
  setFixedSize(client_rect.size());
}

Dialog::Window::~Window() = default;

QRect Dialog::Window::DialogUnitsToPixels(int x, int y, int cx, int cy) const {
  auto map_x = [&](int v) { return (v * base_x + 2) / 4; };
  auto map_y = [&](int v) { return (v * base_y + 4) / 8; };
  return QRect(map_x(x), map_y(y), map_x(cx), map_y(cy));
}

QWidget* Dialog::Window::Find(int id) const {
  auto it = controls.find(id);
  return it == controls.end() ? nullptr : it->second;
}

const std::vector<int>* Dialog::Window::RadioGroup(int first_id) const {
  auto it = radio_groups.find(first_id);
  return it == radio_groups.end() ? nullptr : &it->second;
}

void Dialog::Window::CreateControls() {
  const DialogTemplate& t = owner->template_;
  QWidget* previous_in_tab_order = nullptr;
  QButtonGroup* group = nullptr;
  int group_leader = -1;
  std::vector<QWidget*> group_boxes;

  for (const ControlTemplate& c : t.controls) {
    QWidget* widget = nullptr;
    QRect rect = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
    const int id = c.id;
    if (c.kind != ControlKind::kRadioButton) {
      group = nullptr;
    }
    switch (c.kind) {
      case ControlKind::kStatic: {
        auto* label = new QLabel(client);
        label->setTextFormat(Qt::PlainText);  // converter-supplied texts are never markup
        label->setWordWrap(true);
        Qt::Alignment h = (c.style & kCenter)  ? Qt::AlignHCenter
                          : (c.style & kRight) ? Qt::AlignRight
                                               : Qt::AlignLeft;
        label->setAlignment(h | Qt::AlignTop);
        label->setText(Qs(c.text));
        widget = label;
        if (rect.height() < 2 * base_y) {
          // A one-line label keeps its text on one line: the dialog font here is wider than the one the
          // layouts were drawn with, so a label may need a little more room than its template gives.
          label->setWordWrap(false);
          rect.setWidth(std::max(rect.width(), label->sizeHint().width()));
        }
        break;
      }
      case ControlKind::kGroupBox: {
        auto* box = new QGroupBox(Qs(c.text), client);
        box->setFocusPolicy(Qt::NoFocus);
        group_boxes.push_back(box);
        widget = box;
        break;
      }
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(Qs(c.text), client);
        // Enter is handled by the dialog, as the desktop platform does; Qt's own default-button logic
        // would click the first button from inside an edit.
        button->setAutoDefault(false);
        button->setDefault(false);
        if (c.style & kDefault) {
          default_button = id;
          QFont bold = button->font();
          bold.setBold(true);
          button->setFont(bold);
        }
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, id] { owner->SendCommand(id, BN_CLICKED); });
        widget = button;
        break;
      }
      case ControlKind::kRadioButton: {
        auto* radio = new QRadioButton(Qs(c.text), client);
        radio->setAutoExclusive(false);
        if ((c.style & kGroup) || group == nullptr) {
          group = new QButtonGroup(this);
          group->setExclusive(true);
          group_leader = id;
        }
        group->addButton(radio);
        radio_groups[group_leader].push_back(id);
        QObject::connect(radio, &QRadioButton::clicked, this,
                         [this, id] { owner->SendCommand(id, BN_CLICKED); });
        widget = radio;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(client);
        edit->setFrame((c.style & kBorder) != 0);
        if (c.style & kPassword) {
          edit->setEchoMode(QLineEdit::Password);
        }
        edit->setText(Qs(c.text));
        QObject::connect(edit, &QLineEdit::textEdited, this,
                         [this, id] { owner->SendCommand(id, EN_CHANGE); });
        widget = edit;
        break;
      }
      case ControlKind::kComboBox: {
        auto* combo = new QComboBox(client);
        bool editable = (c.style & kDropDownList) == 0;
        combo->setEditable(editable);
        if (editable) {
          combo->setInsertPolicy(QComboBox::NoInsert);
          combo->setCompleter(nullptr);
          QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, this,
                           [this, id] { owner->SendCommand(id, CBN_EDITCHANGE); });
        }
        QObject::connect(combo, &QComboBox::activated, this,
                         [this, id] { owner->SendCommand(id, CBN_SELCHANGE); });
        // The template's height includes the drop-down list; the closed combo is one line high.
        rect.setHeight(std::min(rect.height(), combo->sizeHint().height()));
        widget = combo;
        break;
      }
      case ControlKind::kListBox: {
        auto* list = new QListWidget(client);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
        list->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAsNeeded);
        QObject::connect(list, &QListWidget::itemClicked, this,
                         [this, id] { owner->SendCommand(id, LBN_SELCHANGE); });
        widget = list;
        break;
      }
      case ControlKind::kListView: {
        auto* view = new QTreeWidget(client);
        view->setColumnCount(0);
        view->setRootIsDecorated(false);
        view->setItemsExpandable(false);
        view->setUniformRowHeights(true);
        view->setAllColumnsShowFocus(true);
        view->setSelectionBehavior(QAbstractItemView::SelectItems);
        view->setSelectionMode((c.style & kSingleSelection) ? QAbstractItemView::SingleSelection
                                                            : QAbstractItemView::ExtendedSelection);
        view->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
        view->header()->setStretchLastSection(false);
        view->header()->setSectionsMovable(false);
        view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        widget = view;
        break;
      }
      case ControlKind::kIpAddress:
        widget = new IpAddressWidget(client);
        break;
      case ControlKind::kProgress: {
        auto* bar = new QProgressBar(client);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        break;
      }
    }

    widget->setGeometry(rect);
    if (c.style & kHidden) {
      widget->hide();
    }
    if (c.style & kDisabled) {
      widget->setEnabled(false);
    }
    bool focusable = c.kind != ControlKind::kStatic && c.kind != ControlKind::kGroupBox;
    if (focusable) {
      // Controls without a tab stop can still take the focus by a click, as on the desktop platform.
      if (c.kind != ControlKind::kIpAddress) {
        widget->setFocusPolicy((c.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
      }
      if (previous_in_tab_order != nullptr && (c.style & kTabStop)) {
        QWidget::setTabOrder(previous_in_tab_order, widget);
      }
      if (c.style & kTabStop) {
        previous_in_tab_order = widget;
      }
    }
    if (id != -1 && controls.count(id) == 0) {
      controls[id] = widget;
      styles[id] = c.style;
    }
  }
  // Group boxes are frames behind the controls they hold.
  for (QWidget* box : group_boxes) {
    box->lower();
  }
}

void Dialog::Window::AttachMenu(const MenuTemplate& menu) {
  if (menu_bar == nullptr) {
    menu_bar = new QMenuBar(this);
    menu_bar->setNativeMenuBar(false);
  }
  menu_bar->clear();
  menu_items.clear();
  for (const PopupTemplate& popup : menu.popups) {
    QMenu* sub = menu_bar->addMenu(Qs(popup.text));
    for (const MenuItemTemplate& item : popup.items) {
      QAction* action = sub->addAction(Qs(item.text));
      const int id = item.id;
      QObject::connect(action, &QAction::triggered, this, [this, id] { owner->SendCommand(id, BN_CLICKED); });
      menu_items[id] = action;
    }
  }
  // The menu bar sits above the client area, which keeps its size: the window grows by the bar's height.
  int bar_height = menu_bar->sizeHint().height();
  menu_bar->setGeometry(0, 0, client->width(), bar_height);
  client->move(0, bar_height);
  setFixedSize(client->width(), client->height() + bar_height);
  menu_bar->show();
}

void Dialog::Window::FocusFirstTabStop() {
  for (const ControlTemplate& c : owner->template_.controls) {
    if (!(c.style & kTabStop) || c.id == -1) {
      continue;
    }
    QWidget* widget = Find(c.id);
    if (widget != nullptr && !widget->isHidden() && widget->isEnabled()) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void Dialog::Window::PostCommand(int id, int code) {
  auto wparam =
      static_cast<std::uintptr_t>((static_cast<unsigned>(code) << 16) | (static_cast<unsigned>(id) & 0xFFFF));
  QCoreApplication::postEvent(this, new MessageEvent(kWmCommand, wparam, 0));
}

void Dialog::Window::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (focused != nullptr && focused->window() == this) {
      for (const auto& [id, widget] : controls) {
        if (widget == focused) {
          owner->SendCommand(id, BN_CLICKED);
          return;
        }
      }
    }
    if (default_button != -1) {
      QWidget* button = Find(default_button);
      if (button == nullptr || button->isEnabled()) {
        owner->SendCommand(default_button, BN_CLICKED);
      }
      return;
    }
    owner->SendCommand(IDOK, BN_CLICKED);
    return;
  }
  if (plain && event->key() == Qt::Key_Escape) {
    event->accept();
    owner->SendCommand(IDCANCEL, BN_CLICKED);
    return;
  }
  QWidget::keyPressEvent(event);
}

void Dialog::Window::closeEvent(QCloseEvent* event) {
  event->ignore();
  QWidget* cancel = Find(IDCANCEL);
  if (cancel != nullptr && !cancel->isEnabled()) {
    return;
  }
  PostCommand(IDCANCEL, BN_CLICKED);
}

bool Dialog::Window::event(QEvent* event) {
  if (event->type() == MessageEvent::Type()) {
    auto* message = static_cast<MessageEvent*>(event);
    owner->DispatchMessage(message->message, message->wparam, message->lparam);
    return true;
  }
  return QDialog::event(event);
}

// ---------------------------------------------------------------------------------------------------------
// Dialog

Dialog::Dialog(const DialogTemplate& dialog_template, Dialog* parent)
    : template_(dialog_template), parent_(parent), run_(std::make_unique<RunState>()) {}

Dialog::~Dialog() {
  // A dialog object is destroyed after its run; a window left over (a run that never returned because
  // the application is going down) goes with it.
  if (window_ != nullptr) {
    WindowRegistry::Unregister(window_->handle);
    LiveWindows().erase(window_->handle);
    delete window_;
    window_ = nullptr;
  }
}

WindowHandle Dialog::GetSafeHwnd() const {
  std::lock_guard lock(run_->mutex);
  return run_->phase == RunState::Phase::kIdle ? 0 : handle_for_threads_;
}

int Dialog::DoModal() {
  if (!IsUiThread() || window_ != nullptr) {
    return -1;
  }
  // Owner: the parent's window, else the innermost running dialog (the application's active window).
  QWidget* owner_widget = WindowOf(parent_);
  if (owner_widget == nullptr) {
    std::lock_guard lock(modal_mutex);
    if (!modal_runs.empty()) {
      owner_widget = WindowOf(modal_runs.back());
    }
  }

  window_ = new Window(this, owner_widget);
  window_->CreateControls();
  if (icon_xpm_ != nullptr) {
    window_->setWindowIcon(QIcon(QPixmap(icon_xpm_)));
  }
  Window* window = window_;
  window->handle =
      WindowRegistry::Register([window](MessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
        QCoreApplication::postEvent(window, new MessageEvent(message, wparam, lparam));
      });
  LiveWindows()[window->handle] = window;
  QEventLoop loop;
  {
    std::lock_guard lock(run_->mutex);
    run_->phase = RunState::Phase::kStarting;
    run_->window = window;
    handle_for_threads_ = window->handle;
  }

  if (CallInitDialog()) {
    window->FocusFirstTabStop();
  }

  int result = 0;
  bool ended_early = false;
  {
    std::lock_guard lock(run_->mutex);
    if (!run_->pending_ends.empty()) {
      result = run_->pending_ends.front();
      run_->pending_ends.pop_front();
      ended_early = true;
    } else {
      run_->phase = RunState::Phase::kRunning;
      run_->loop = &loop;
    }
  }

  if (!ended_early) {
    window->setWindowModality(Qt::ApplicationModal);
    if ((template_.style & kChildPanel) && owner_widget != nullptr) {
      // A child panel shows centred over its owner's client area, without a frame of its own.
      auto* owner_window = static_cast<Window*>(owner_widget);
      QPoint centre = owner_window->client->mapToGlobal(owner_window->client->rect().center());
      window->move(centre - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    {
      std::lock_guard lock(modal_mutex);
      modal_runs.push_back(this);
    }
    if (modal_observer) {
      QTimer::singleShot(0, window, [this] {
        if (modal_observer) {
          auto observer = modal_observer;
          observer(*this);
        }
      });
    }
    result = loop.exec();
    {
      std::lock_guard lock(modal_mutex);
      modal_runs.erase(std::remove(modal_runs.begin(), modal_runs.end(), this), modal_runs.end());
    }
  }

  {
    std::lock_guard lock(run_->mutex);
    run_->phase = RunState::Phase::kIdle;
    run_->loop = nullptr;
    run_->window = nullptr;
    handle_for_threads_ = 0;
  }
  CallDestroy();
  window->hide();
  WindowRegistry::Unregister(window->handle);
  LiveWindows().erase(window->handle);
  window_ = nullptr;
  delete window;  // queued messages and timers die with it
  return result;
}

void Dialog::EndDialog(int result) {
  std::lock_guard lock(run_->mutex);
  if (run_->phase != RunState::Phase::kRunning) {
    run_->pending_ends.push_back(result);
    return;
  }
  if (IsUiThread()) {
    run_->loop->exit(result);
    return;
  }
  // Carried out by the run's own thread; dropped if that run has ended meanwhile.
  QMetaObject::invokeMethod(
      run_->window.data(),
      [this, result] {
        std::lock_guard inner(run_->mutex);
        if (run_->phase == RunState::Phase::kRunning) {
          run_->loop->exit(result);
        }
      },
      Qt::QueuedConnection);
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnOK() {
  if (!UpdateData(true)) {
    return;
  }
  EndDialog(IDOK);
}

void Dialog::OnCancel() {
  EndDialog(IDCANCEL);
}

void Dialog::OnTimer(int) {}

bool Dialog::UpdateData(bool save) {
  DataExchange dx(this, save);
  DoDataExchange(dx);
  return !dx.failed();
}

void Dialog::MapNotify(int id, int code, std::function<void()> handler) {
  commands_[{id, code}] = std::move(handler);
}

void Dialog::MapMessage(MessageId message,
                        std::function<std::intptr_t(std::uintptr_t, std::intptr_t)> handler) {
  messages_[message] = std::move(handler);
}

bool Dialog::PostMessage(MessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
  return WindowRegistry::Post(GetSafeHwnd(), message, wparam, lparam);
}

void Dialog::SendCommand(int id, int code) {
  auto it = commands_.find({id, code});
  if (it != commands_.end()) {
    auto handler = it->second;  // a handler may remap commands while it runs
    handler();
    return;
  }
  if (code != BN_CLICKED) {
    return;
  }
  if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  }
}

void Dialog::DispatchMessage(MessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
  if (message == kWmCommand) {
    SendCommand(static_cast<int>(wparam & 0xFFFF), static_cast<int>((wparam >> 16) & 0xFFFF));
    return;
  }
  auto it = messages_.find(message);
  if (it != messages_.end()) {
    auto handler = it->second;
    handler(wparam, lparam);
  }
}

int Dialog::MessageBox(std::string_view text, std::string_view caption) {
  MessageBoxRequest request{GetSafeHwnd(), std::string(caption), std::string(text)};
  return CallOnUiThread([&] { return GetServices().ShowMessageBox(request); });
}

void Dialog::SetTimer(int timer_id, int period_ms) {
  InvokeOnUiThread([&] {
    if (window_ == nullptr) {
      return;
    }
    QTimer*& timer = window_->timers[timer_id];
    if (timer == nullptr) {
      timer = new QTimer(window_);
      QObject::connect(timer, &QTimer::timeout, window_, [this, timer_id] { DispatchTimer(timer_id); });
    }
    timer->start(std::max(1, period_ms));
  });
}

void Dialog::KillTimer(int timer_id) {
  InvokeOnUiThread([&] {
    if (window_ == nullptr) {
      return;
    }
    auto it = window_->timers.find(timer_id);
    if (it != window_->timers.end()) {
      it->second->stop();
    }
  });
}

bool Dialog::SetMenu(const MenuTemplate* menu) {
  if (menu == nullptr) {
    return false;
  }
  InvokeOnUiThread([&] {
    if (window_ != nullptr) {
      window_->AttachMenu(*menu);
    }
  });
  return true;
}

void Dialog::SetIcon(const char* const* xpm) {
  icon_xpm_ = xpm;
  InvokeOnUiThread([&] {
    if (window_ != nullptr && xpm != nullptr) {
      window_->setWindowIcon(QIcon(QPixmap(xpm)));
    }
  });
}

void Dialog::BeginWaitCursor() {
  InvokeOnUiThread([] { GetServices().SetWaitCursor(true); });
}

void Dialog::EndWaitCursor() {
  InvokeOnUiThread([] { GetServices().SetWaitCursor(false); });
}

// ---------------------------------------------------------------------------------------------------------
// Test hooks

namespace test_hooks {

void SetModalStartObserver(std::function<void(Dialog&)> observer) {
  modal_observer = std::move(observer);
}

int ModalRunCount() {
  std::lock_guard lock(modal_mutex);
  return static_cast<int>(modal_runs.size());
}

Dialog* InnermostModalDialog() {
  std::lock_guard lock(modal_mutex);
  return modal_runs.empty() ? nullptr : modal_runs.back();
}

int EndAllModalRuns(int result) {
  std::lock_guard lock(modal_mutex);
  for (Dialog* dialog : modal_runs) {
    dialog->EndDialog(result);
  }
  return static_cast<int>(modal_runs.size());
}

}  // namespace test_hooks

}  // namespace kt4::ui
