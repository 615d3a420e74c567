#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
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
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/base/messages.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/services.h"
#include "platform/ui/settings.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {

// ---------------------------------------------------------------------------------------------------------
// Modal runs

// Guarded by `mutex`: the run of this dialog that is prepared or under way, shared between the
// user-interface thread (which prepares, starts and finishes runs) and any thread that asks a run to end.
struct Dialog::RunState {
  enum class Phase {
    kIdle,      // no run
    kPrepared,  // PrepareModal gave out the token; the window does not exist yet
    kStarting,  // the window exists and is being initialised
    kRunning,   // the run's loop is (about to be) going
    kEnding,    // the loop has returned; OnDestroy runs on the whole window
  };
  std::mutex mutex;
  Phase phase = Phase::kIdle;
  RunToken token = 0;
  std::optional<int> end;      // the first end request of this run
  QEventLoop* loop = nullptr;  // kRunning only
  WindowHandle handle = 0;     // kStarting to kEnding
};

namespace {

std::atomic<RunToken> next_run_token{1};

// Guarded by modal_mutex: every modal run under way, innermost last. Written by the user-interface thread
// only; read from any thread (the test watchdog ends stray runs).
std::mutex modal_mutex;
std::vector<Dialog*> modal_runs;
std::function<void(Dialog&)> modal_observer;  // user-interface thread only

// User-interface thread only: live windows by handle.
std::map<WindowHandle, Dialog::Window*>& LiveWindows() {
  static std::map<WindowHandle, Dialog::Window*> windows;
  return windows;
}

}  // namespace

QEvent::Type MessageEvent::Type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

Dialog::Window* WindowOfHandle(WindowHandle handle) {
  auto it = LiveWindows().find(handle);
  return it == LiveWindows().end() ? nullptr : it->second;
}

QWidget* WidgetOfHandle(WindowHandle handle) {
  return WindowOfHandle(handle);
}

// ---------------------------------------------------------------------------------------------------------
// The window

namespace {

// A template's text as the user's language shows it.
QString Shown(const char* text) {
  return text != nullptr ? Qs(kt4::Tr(text)) : QString();
}

// Title-bar buttons follow the template's style bits and nothing else.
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

bool IsEnterKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

bool IsPlain(const QKeyEvent* event) {
  return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// While a child panel runs over its owner, the owner takes no input: every key, click and shortcut aimed
// at the owner's own widgets is dropped, as a disabled window's would be. The panel itself stays usable.
class PanelInputBlocker : public QObject {
 public:
  PanelInputBlocker(Dialog::Window* owner, Dialog::Window* panel) : owner_(owner), panel_(panel) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    TakeOver(event);  // it sees every event first, those posted by workers too
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || owner_.isNull() || widget->window() != owner_.data()) {
      return false;
    }
    bool in_panel = !panel_.isNull() && (widget == panel_.data() || panel_->isAncestorOf(widget));
    return !in_panel;
  }

 private:
  QPointer<Dialog::Window> owner_;
  QPointer<Dialog::Window> panel_;
};

// Enter and Escape typed in a combo box's text field go to the dialog (the combo would keep them), unless
// the combo's list is open and the key is meant for it.
class ComboKeyForwarder : public QObject {
 public:
  explicit ComboKeyForwarder(Dialog::Window* window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) {
      return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsPlain(key) || !(IsEnterKey(key) || key->key() == Qt::Key_Escape)) {
      return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (combo == nullptr && widget != nullptr) {
      combo = qobject_cast<QComboBox*>(widget->parentWidget());
    }
    if (combo == nullptr || combo->view()->isVisible()) {
      return false;
    }
    QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
    QCoreApplication::sendEvent(window_, &copy);
    return true;
  }

 private:
  Dialog::Window* window_;
};

}  // namespace

Dialog::Window::Window(Dialog* owner_dialog, Window* owner_window)
    : QDialog(owner_window, FlagsFor(owner_dialog->template_.style)), owner(owner_dialog) {
  const DialogTemplate& t = owner->template_;
  if ((t.style & kChildPanel) && owner_window != nullptr) {
    // A child panel lives in its owner's client area: a widget there, not a window that a window
    // manager would have to place (a Wayland session does not let a program place its own windows).
    panel_owner = owner_window;
    setParent(owner_window->client, Qt::Widget);
    setAutoFillBackground(true);
  }
  setWindowTitle(Shown(t.caption));
  setModal(false);  // modality is set by the run itself

  // The template's font, larger by as much as the desktop's font is larger than the toolkit's own.
  scale = DesktopFontScale();
  QFont font(Qs(t.font_face));
  font.setPointSizeF(t.font_points * scale);
  setFont(font);
  // Dialog base units from the font, as the desktop platform computes them: the average width of the
  // 52 letters, rounded, and the full character height. A larger font never gives smaller units than the
  // template's own size does.
  auto base_units = [](const QFont& f) {
    QFontMetrics metrics(f);
    int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize(std::max(1, (letters / 26 + 1) / 2), std::max(1, metrics.height()));
  };
  QSize units = base_units(font);
  if (scale > 1.0) {
    units = units.expandedTo(base_units(QFont(Qs(t.font_face), t.font_points)));
  }
  base_x = units.width();
  base_y = units.height();

  combo_key_filter = new ComboKeyForwarder(this);
  combo_key_filter->setParent(this);
  client = new QWidget(this);
  template_client = DialogUnitsToPixels(0, 0, t.cx, t.cy).size();
  client->setGeometry(QRect(QPoint(0, 0), template_client));
  client->installEventFilter(this);  // a resizable window's controls follow the client area's size
  if (is_resizable()) {
    setMinimumSize(template_client);
    resize(template_client);
  } else {
    setFixedSize(template_client);
  }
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

QWidget* Dialog::Window::CreateControl(const ControlTemplate& c, QRect& rect, QButtonGroup*& group,
                                       int& group_leader) {
  const int id = c.id;
  switch (c.kind) {
    case ControlKind::kStatic: {
      auto* label = new QLabel(client);
      label->setTextFormat(Qt::PlainText);  // converter-supplied texts are never markup
      label->setWordWrap(true);
      Qt::Alignment h = (c.style & kCenter)  ? Qt::AlignHCenter
                        : (c.style & kRight) ? Qt::AlignRight
                                             : Qt::AlignLeft;
      label->setAlignment(h | Qt::AlignTop);
      label->setText(Shown(c.text));
      if (c.style & kSelectable) {
        // Its text can be selected and copied, by keyboard too when Tab reaches it.
        label->setTextInteractionFlags((c.style & kTabStop)
                                           ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                           : Qt::TextSelectableByMouse);
      }
      if (rect.height() < 2 * base_y) {
        // A one-line label keeps its text on one line: the dialog font here is wider than the one the
        // layouts were drawn with, so a label may need a little more room than its template gives.
        label->setWordWrap(false);
        rect.setWidth(std::max(rect.width(), label->sizeHint().width()));
      }
      return label;
    }
    case ControlKind::kGroupBox: {
      auto* box = new QGroupBox(Shown(c.text), client);
      box->setFocusPolicy(Qt::NoFocus);
      return box;
    }
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(Shown(c.text), client);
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
      return button;
    }
    case ControlKind::kRadioButton: {
      auto* radio = new QRadioButton(Shown(c.text), client);
      // The group below keeps one button checked; auto-exclusive as well, so that assistive technology
      // presents the buttons as the radio buttons they are, not as check boxes.
      radio->setAutoExclusive(true);
      if ((c.style & kGroup) || group == nullptr) {
        group = new QButtonGroup(this);
        group->setExclusive(true);
        group_leader = id;
      }
      group->addButton(radio);
      radio_groups[group_leader].push_back(id);
      QObject::connect(radio, &QRadioButton::clicked, this,
                       [this, id] { owner->SendCommand(id, BN_CLICKED); });
      return radio;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(client);
      edit->setFrame((c.style & kBorder) != 0);
      if (c.style & kPassword) {
        edit->setEchoMode(QLineEdit::Password);
      }
      edit->setText(Shown(c.text));
      KeepSingleLine(edit);
      QObject::connect(edit, &QLineEdit::textEdited, this, [this, id] { owner->SendCommand(id, EN_CHANGE); });
      return edit;
    }
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(client);
      bool editable = (c.style & kDropDownList) == 0;
      combo->setEditable(editable);
      combo->installEventFilter(combo_key_filter);  // Enter and Escape belong to the dialog
      if (editable) {
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        QLineEdit* line = combo->lineEdit();
        line->installEventFilter(combo_key_filter);
        KeepSingleLine(line);
        // Typing over the text field leaves no entry selected, as on the desktop platform: what the
        // user typed is never mistaken for the entry that was chosen before.
        QObject::connect(line, &QLineEdit::textEdited, this, [this, id, combo, line] {
          if (combo->currentIndex() != -1) {
            QString typed = line->text();
            int cursor = line->cursorPosition();
            combo->setCurrentIndex(-1);
            line->setText(typed);
            line->setCursorPosition(cursor);
          }
          owner->SendCommand(id, CBN_EDITCHANGE);
        });
      }
      QObject::connect(combo, &QComboBox::activated, this,
                       [this, id] { owner->SendCommand(id, CBN_SELCHANGE); });
      // The template's height includes the drop-down list; the closed combo is one line high.
      rect.setHeight(std::min(rect.height(), combo->sizeHint().height()));
      return combo;
    }
    case ControlKind::kListBox: {
      auto* list = new QListWidget(client);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setFrameShape((c.style & kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
      list->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
      // The user's changes by mouse or keyboard notify; the program's own changes block the signal.
      QObject::connect(list, &QListWidget::currentRowChanged, this,
                       [this, id] { owner->SendCommand(id, LBN_SELCHANGE); });
      AddListUserActions(this, list, id);
      return list;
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
      // A click on a header is the dialog's to act on (LVN_COLUMNCLICK); the view never sorts by itself.
      view->setSortingEnabled(false);  // (which makes the headers unclickable: hence after it)
      view->header()->setSectionsClickable(true);
      QObject::connect(view->header(), &QHeaderView::sectionClicked, this,
                       [this, id](int column) { NotifyList(id, LVN_COLUMNCLICK, column); });
      QObject::connect(view, &QTreeWidget::itemDoubleClicked, this,
                       [this, id] { owner->SendCommand(id, NM_DBLCLK); });
      AddListUserActions(this, view, id);
      return view;
    }
    case ControlKind::kIpAddress:
      return new IpAddressWidget(client);
    case ControlKind::kProgress: {
      auto* bar = new QProgressBar(client);
      bar->setTextVisible(false);
      bar->setRange(0, 100);
      bar->setValue(0);
      return bar;
    }
  }
  return new QWidget(client);
}

// One pass over the template's controls in their order, which is also the tab order: radio groups, the
// label before a field and the group boxes depend on the controls before them, so the pass keeps that
// running state in its locals and stays one function.
void Dialog::Window::CreateControls() {
  QWidget* previous_in_tab_order = nullptr;
  QButtonGroup* group = nullptr;
  int group_leader = -1;
  bool group_is_tab_stop = false;  // the radio group being created is reached with Tab
  std::vector<QWidget*> group_boxes;
  std::vector<QButtonGroup*> tab_stop_groups;
  QLabel* label_before = nullptr;  // the static just created, which labels a field that follows it

  for (const ControlTemplate& c : owner->template_.controls) {
    if (c.kind != ControlKind::kRadioButton) {
      group = nullptr;
    }
    const bool starts_group = c.kind == ControlKind::kRadioButton && ((c.style & kGroup) || group == nullptr);
    QRect rect = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
    QWidget* widget = CreateControl(c, rect, group, group_leader);
    if (starts_group) {
      group_is_tab_stop = (c.style & kTabStop) != 0;
      if (group_is_tab_stop) {
        tab_stop_groups.push_back(group);
      }
    }
    if (c.kind == ControlKind::kGroupBox) {
      group_boxes.push_back(widget);
    }
    widget->setGeometry(rect);
    if (c.style & (kGrowX | kGrowY | kMoveX | kMoveY)) {
      anchored.push_back({widget, rect, c.style});
    }
    TieLabel(c, widget, label_before);
    label_before = c.kind == ControlKind::kStatic ? qobject_cast<QLabel*>(widget) : nullptr;
    if (c.style & kHidden) {
      widget->hide();
    }
    if (c.style & kDisabled) {
      widget->setEnabled(false);
    }
    bool focusable = (c.kind != ControlKind::kStatic && c.kind != ControlKind::kGroupBox) ||
                     (c.kind == ControlKind::kStatic && (c.style & kSelectable));
    if (focusable) {
      // Controls without a tab stop can still take the focus by a click, as on the desktop platform.
      if (c.kind != ControlKind::kIpAddress) {
        widget->setFocusPolicy((c.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
      }
      // Every button of a radio group that Tab reaches keeps its place in the tab order: the group's
      // tab stop moves to the checked one (PlaceRadioTabStop).
      const bool in_order =
          (c.style & kTabStop) || (c.kind == ControlKind::kRadioButton && group_is_tab_stop);
      if (previous_in_tab_order != nullptr && in_order) {
        QWidget::setTabOrder(previous_in_tab_order, widget);
      }
      if (in_order) {
        previous_in_tab_order = widget;
      }
    }
    if (c.id != -1 && controls.count(c.id) == 0) {
      controls[c.id] = widget;
      styles[c.id] = c.style;
    }
  }
  // Group boxes are frames behind the controls they hold.
  for (QWidget* box : group_boxes) {
    box->lower();
  }
  for (QButtonGroup* tab_stop_group : tab_stop_groups) {
    PlaceRadioTabStop(tab_stop_group);
    QObject::connect(tab_stop_group, &QButtonGroup::buttonToggled, this,
                     [tab_stop_group] { PlaceRadioTabStop(tab_stop_group); });
  }
  for (const auto& [key, command_id] : owner->standard_keys_) {
    QKeySequence sequence;
    switch (key) {
      case StandardKey::kQuit:
        sequence = QKeySequence(Qt::CTRL | Qt::Key_Q);
        break;
      case StandardKey::kFind:
        sequence = QKeySequence(QKeySequence::Find);
        break;
    }
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this,
                     [this, id = command_id] { owner->SendCommand(id, BN_CLICKED); });
  }
}

void Dialog::Window::TieLabel(const ControlTemplate& c, QWidget* widget, QLabel* label_before) {
  using enum ControlKind;
  if (c.kind != kEdit && c.kind != kComboBox && c.kind != kListBox && c.kind != kListView &&
      c.kind != kIpAddress) {
    return;
  }
  if (label_before != nullptr) {
    // Its mnemonic takes the focus to the control, and Qt names the control by it (a combo box, whose
    // name on this desktop is its value, is labelled by it).
    label_before->setBuddy(widget);
    NameByLabel(label_before);
    return;
  }
  if ((c.kind == kListBox || c.kind == kListView) && c.text != nullptr && c.text[0] != '\0') {
    widget->setAccessibleName(Shown(c.text));
  }
}

void NameByLabel(QLabel* label) {
  // Qt names some controls by their label itself, not lists: every labelled control gets its name here.
  if (QWidget* control = label->buddy()) {
    control->setAccessibleName(WithoutMnemonic(label->text()));
  }
}

void Dialog::Window::PlaceRadioTabStop(QButtonGroup* group) {
  const QList<QAbstractButton*> buttons = group->buttons();
  if (buttons.isEmpty()) {
    return;
  }
  QAbstractButton* stop = group->checkedButton() != nullptr ? group->checkedButton() : buttons.front();
  for (QAbstractButton* button : buttons) {
    button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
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
    QMenu* sub = menu_bar->addMenu(Shown(popup.text));
    for (const MenuItemTemplate& item : popup.items) {
      QAction* action = sub->addAction(Shown(item.text));
      const int id = item.id;
      QObject::connect(action, &QAction::triggered, this, [this, id] { owner->SendCommand(id, BN_CLICKED); });
      menu_items[id] = action;
    }
  }
  // The menu bar sits above the client area, which keeps its size: the window grows by the bar's height.
  menu_bar->setEnabled(panels_running == 0);
  menu_bar->show();
  ApplyGeometry();
}

void Dialog::Window::FocusFirstTabStop() {
  for (const ControlTemplate& c : owner->template_.controls) {
    QWidget* widget = (c.style & kInitialFocus) ? Find(c.id) : nullptr;
    if (widget != nullptr && !widget->isHidden() && widget->isEnabled()) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  for (const ControlTemplate& c : owner->template_.controls) {
    if (!(c.style & kTabStop) || c.id == -1) {
      continue;
    }
    QWidget* widget = Find(c.id);
    if (auto* radio = qobject_cast<QRadioButton*>(widget); radio != nullptr && radio->group() != nullptr) {
      // A radio group takes the focus on its tab stop, the checked button.
      for (QAbstractButton* member : radio->group()->buttons()) {
        if (member->focusPolicy() == Qt::StrongFocus) {
          widget = member;
        }
      }
    }
    if (widget != nullptr && !widget->isHidden() && widget->isEnabled()) {
      widget->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void Dialog::Window::NotifyList(int id, int code, int index) {
  owner->SendListNotify(id, code, index);
}

void Dialog::Window::PostCommand(int id, int code) {
  auto wparam =
      static_cast<std::uintptr_t>((static_cast<unsigned>(code) << 16) | (static_cast<unsigned>(id) & 0xFFFF));
  QCoreApplication::postEvent(this, new MessageEvent(kWmCommand, wparam, 0));
}

void Dialog::Window::ParkFocusOutside(QWidget* widget) {
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && (focused == widget || widget->isAncestorOf(focused))) {
    setFocus(Qt::OtherFocusReason);
  }
}

void Dialog::Window::keyPressEvent(QKeyEvent* event) {
  if (panels_running > 0) {
    event->accept();  // a child panel runs over this window: it takes no keys
    return;
  }
  if (IsPlain(event) && IsEnterKey(event)) {
    event->accept();
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (focused != nullptr && focused->window() == window()) {
      for (const auto& [id, widget] : controls) {
        if (widget == focused) {
          owner->SendCommand(id, BN_CLICKED);
          return;
        }
      }
    }
    if (is_child_panel() || !owner->enter_presses_default_) {
      return;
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
  if (IsPlain(event) && event->key() == Qt::Key_Escape) {
    event->accept();
    if (!is_child_panel() && owner->escape_cancels_) {
      owner->SendCommand(IDCANCEL, BN_CLICKED);
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void Dialog::Window::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (panels_running > 0 || is_child_panel()) {
    return;  // refused: the panel's work owns the window until it ends
  }
  QWidget* cancel = Find(IDCANCEL);
  if (cancel != nullptr && !cancel->isEnabled()) {
    return;
  }
  PostCommand(IDCANCEL, BN_CLICKED);
}

bool Dialog::Window::event(QEvent* event) {
  TakeOver(event);  // before anything of it is read: a worker may have posted it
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
    : template_(dialog_template), parent_(parent), run_(std::make_shared<RunState>()) {}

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
  return run_->handle;
}

RunToken Dialog::PrepareModal() {
  std::lock_guard lock(run_->mutex);
  if (run_->phase == RunState::Phase::kPrepared) {
    return run_->token;
  }
  if (run_->phase != RunState::Phase::kIdle) {
    return 0;
  }
  run_->phase = RunState::Phase::kPrepared;
  run_->token = next_run_token++;
  run_->end.reset();
  return run_->token;
}

void Dialog::EndRun(RunToken token, int result) {
  std::lock_guard lock(run_->mutex);
  if (token == 0 || token != run_->token || run_->end.has_value() ||
      run_->phase == RunState::Phase::kEnding) {
    return;  // another run's request, a second one, or one that comes too late
  }
  run_->end = result;
  if (run_->phase != RunState::Phase::kRunning) {
    return;  // the run takes it when it starts
  }
  if (IsUiThread() && run_->loop->isRunning()) {
    run_->loop->exit(result);
    return;
  }
  // Carried out by the run's own thread; dropped if that run has ended meanwhile. The run's state outlives
  // the dialog object while the call is on its way.
  PostToUiThread([state = run_, token, result] {
    std::lock_guard inner(state->mutex);
    if (state->token == token && state->phase == RunState::Phase::kRunning) {
      state->loop->exit(result);
    }
  });
}

void Dialog::EndDialog(int result) {
  RunToken token;
  {
    std::lock_guard lock(run_->mutex);
    token = run_->token;
  }
  EndRun(token, result);
}

Dialog::Window* Dialog::CreateWindow() {
  // Owner: the parent's window, else the innermost running dialog (the application's active window).
  Window* owner_window = WindowOf(parent_);
  if (owner_window == nullptr) {
    std::lock_guard lock(modal_mutex);
    if (!modal_runs.empty()) {
      owner_window = WindowOf(modal_runs.back());
    }
  }
  auto* window = new Window(this, owner_window);
  window->CreateControls();
  if (icon_xpm_ != nullptr) {
    window->setWindowIcon(QIcon(QPixmap(icon_xpm_)));
  }
  window->handle =
      WindowRegistry::Register([window](MessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
        QCoreApplication::postEvent(window, new MessageEvent(message, wparam, lparam));
      });
  LiveWindows()[window->handle] = window;
  window_ = window;
  return window;
}

bool Dialog::StartRun(Window* window, RunToken token, void* loop, int* early_result) {
  {
    std::lock_guard lock(run_->mutex);
    run_->phase = RunState::Phase::kStarting;
    run_->token = token;
    run_->handle = window->handle;
  }
  if (CallInitDialog()) {
    window->FocusFirstTabStop();
  }
  std::lock_guard lock(run_->mutex);
  if (run_->end.has_value()) {
    *early_result = *run_->end;  // ended before it was on screen: it never shows
    return false;
  }
  run_->phase = RunState::Phase::kRunning;
  run_->loop = static_cast<QEventLoop*>(loop);
  return true;
}

int Dialog::LoopRun(Window* window, void* loop_ptr) {
  auto* loop = static_cast<QEventLoop*>(loop_ptr);
  std::unique_ptr<PanelInputBlocker> blocker;
  if (Window* owner_window = window->panel_owner) {
    // Centred in the owner's client area (the part on screen); the owner takes no input until the panel's
    // run ends.
    const QRect area = owner_window->VisibleClientRect();
    window->move(area.x() + (area.width() - window->width()) / 2,
                 area.y() + (area.height() - window->height()) / 2);
    ++owner_window->panels_running;
    if (owner_window->menu_bar != nullptr) {
      owner_window->menu_bar->setEnabled(false);
    }
    blocker = std::make_unique<PanelInputBlocker>(owner_window, window);
    qApp->installEventFilter(blocker.get());
    window->show();
    window->raise();
    window->setFocus(Qt::OtherFocusReason);
  } else {
    if (!placement_key_.empty()) {
      window->RestorePlacement(placement_key_);
    }
    window->ApplyGeometry();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
  }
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
  int result = loop->exec();
  {
    std::lock_guard lock(modal_mutex);
    modal_runs.erase(std::remove(modal_runs.begin(), modal_runs.end(), this), modal_runs.end());
  }
  if (Window* owner_window = window->panel_owner) {
    qApp->removeEventFilter(blocker.get());
    if (--owner_window->panels_running == 0 && owner_window->menu_bar != nullptr) {
      owner_window->menu_bar->setEnabled(true);
    }
  }
  return result;
}

void Dialog::DestroyWindow(Window* window) {
  {
    std::lock_guard lock(run_->mutex);
    run_->phase = RunState::Phase::kEnding;
    run_->loop = nullptr;
  }
  CallDestroy();  // the window is still whole
  {
    std::lock_guard lock(run_->mutex);
    run_->phase = RunState::Phase::kIdle;
    run_->token = 0;
    run_->end.reset();
    run_->handle = 0;
  }
  if (window->panel_owner != nullptr) {
    // The owner gets the focus back itself: a hidden panel would hand it to the owner's next control, and a
    // push button there would take the next Enter.
    window->panel_owner->setFocus(Qt::OtherFocusReason);
  }
  if (!placement_key_.empty() && !window->is_child_panel()) {
    window->StorePlacement(placement_key_);
  }
  window->hide();
  WindowRegistry::Unregister(window->handle);
  LiveWindows().erase(window->handle);
  window_ = nullptr;
  delete window;  // queued messages and timers die with it
}

int Dialog::DoModal() {
  if (!IsUiThread() || window_ != nullptr) {
    return -1;
  }
  RunToken token = PrepareModal();
  if (token == 0) {
    return -1;
  }
  Window* window = CreateWindow();
  int result = 0;
  QEventLoop loop;
  if (StartRun(window, token, &loop, &result)) {
    result = LoopRun(window, &loop);
  }
  DestroyWindow(window);
  return result;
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

void Dialog::MapListNotify(int id, int code, std::function<void(int)> handler) {
  list_notifies_[{id, code}] = std::move(handler);
}

void Dialog::SendListNotify(int id, int code, int index) {
  auto it = list_notifies_.find({id, code});
  if (it != list_notifies_.end()) {
    auto handler = it->second;
    handler(index);
  }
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

int Dialog::AskYesNo(std::string_view text, std::string_view caption, std::string_view yes,
                     std::string_view no) {
  MessageBoxRequest request{GetSafeHwnd(), std::string(caption), std::string(text)};
  request.question = QuestionButtons{std::string(yes), std::string(no)};
  int answer = CallOnUiThread([&] { return GetServices().ShowMessageBox(request); });
  return answer == IDYES ? IDYES : IDNO;
}

namespace {

// The folder of the last file chosen in an open or save dialog.
constexpr const char* kLastFolderKey = "FileDialogs/folder";

// A bare initial name starts in the remembered folder; a name with a folder of its own keeps it.
std::string InRememberedFolder(std::string_view initial_name) {
  std::optional<std::string> folder = LoadSetting(kLastFolderKey);
  if (initial_name.find('/') != std::string_view::npos || !folder || folder->empty()) {
    return std::string(initial_name);
  }
  if (initial_name.empty()) {
    return *folder;
  }
  return (folder->back() == '/' ? *folder : *folder + "/") + std::string(initial_name);
}

void RememberFolderOf(const std::optional<std::string>& path) {
  std::size_t slash = path ? path->rfind('/') : std::string::npos;
  if (slash != std::string::npos) {
    StoreSetting(kLastFolderKey, slash == 0 ? "/" : path->substr(0, slash));
  }
}

}  // namespace

std::optional<std::string> Dialog::GetOpenFileName(std::string_view initial_name, std::string_view filter) {
  return CallOnUiThread([&] {
    FileDialogRequest request{GetSafeHwnd(), InRememberedFolder(initial_name), std::string(filter), false};
    std::optional<std::string> path = GetServices().GetOpenFileName(request);
    RememberFolderOf(path);
    return path;
  });
}

std::optional<std::string> Dialog::GetSaveFileName(std::string_view initial_name, std::string_view filter,
                                                   bool confirm_overwrite) {
  return CallOnUiThread([&] {
    FileDialogRequest request{GetSafeHwnd(), InRememberedFolder(initial_name), std::string(filter),
                              confirm_overwrite};
    std::optional<std::string> path = GetServices().GetSaveFileName(request);
    RememberFolderOf(path);
    return path;
  });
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

void Dialog::WatchReadable(int watch_id, int fd, std::function<void()> handler) {
  if (window_ == nullptr || fd < 0) {
    return;
  }
  StopWatching(watch_id);
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, window_);
  QObject::connect(notifier, &QSocketNotifier::activated, window_,
                   [handler = std::move(handler)] { handler(); });
  window_->watches[watch_id] = notifier;
}

void Dialog::StopWatching(int watch_id) {
  if (window_ == nullptr) {
    return;
  }
  auto it = window_->watches.find(watch_id);
  if (it != window_->watches.end()) {
    delete it->second;
    window_->watches.erase(it);
  }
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

void Dialog::SetBusyCursor(bool on) {
  if (window_ == nullptr) {
    return;
  }
  if (on) {
    window_->setCursor(Qt::BusyCursor);
  } else {
    window_->unsetCursor();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Test hooks

int EndEveryModalRun(int result) {
  std::lock_guard lock(modal_mutex);
  // The innermost first: a run ends once its loop regains control, and the outer ones follow it.
  for (auto it = modal_runs.rbegin(); it != modal_runs.rend(); ++it) {
    (*it)->EndDialog(result);
  }
  return static_cast<int>(modal_runs.size());
}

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
  return EndEveryModalRun(result);
}

QWidget* WindowWidget(const Dialog& dialog) {
  return WindowOf(&dialog);
}

QWidget* ControlWidget(const Dialog& dialog, int id) {
  Dialog::Window* window = WindowOf(&dialog);
  return window != nullptr ? window->Find(id) : nullptr;
}

}  // namespace test_hooks

}  // namespace kt4::ui
