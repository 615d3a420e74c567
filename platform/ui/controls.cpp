// Control operations by id. Each runs on the user-interface thread (a worker's call waits for it there)
// and finds its control afresh, so a call on a dialog whose window is gone does nothing.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

std::string Utf8(const QString& text) {
  return text.toStdString();
}

// The control's widget as the given type, or nullptr when the window has gone, the id is unknown or the
// control is of another kind. User-interface thread only.
template <typename W>
W* Find(WindowHandle window, int id) {
  Dialog::Window* live = WindowOfHandle(window);
  return live != nullptr ? dynamic_cast<W*>(live->Find(id)) : nullptr;
}

// Every control operation: carried to the user-interface thread (a worker waits for it there), the widget
// found afresh, and nothing done when there is none.
template <typename W, typename F>
void WithWidget(WindowHandle window, int id, F&& fn) {
  InvokeOnUiThread([&] {
    if (W* widget = Find<W>(window, id)) {
      fn(widget);
    }
  });
}

// The same for an operation with a result: `fallback` when there is no such widget.
template <typename W, typename R, typename F>
R WithWidget(WindowHandle window, int id, R fallback, F&& fn) {
  return CallOnUiThread([&]() -> R {
    W* widget = Find<W>(window, id);
    return widget != nullptr ? static_cast<R>(fn(widget)) : fallback;
  });
}

bool HasStyle(WindowHandle window, int id, std::uint32_t style) {
  Dialog::Window* live = WindowOfHandle(window);
  if (live == nullptr) {
    return false;
  }
  auto it = live->styles.find(id);
  return it != live->styles.end() && (it->second & style) != 0;
}

constexpr int kItemDataRole = Qt::UserRole + 1;

// Entries of combo boxes and list boxes, one implementation for both. The program's own changes never
// notify (a list box's selection signal is blocked while they run), and inserting into a combo leaves its
// text field and current entry as they were, as on the desktop platform.
int Count(const QComboBox* combo) {
  return combo->count();
}
int Count(const QListWidget* list) {
  return list->count();
}
QString TextAt(const QComboBox* combo, int index) {
  return combo->itemText(index);
}
QString TextAt(const QListWidget* list, int index) {
  return list->item(index)->text();
}
void InsertAt(QComboBox* combo, int position, const QString& text) {
  QString text_before = combo->currentText();
  int current = combo->currentIndex();
  combo->insertItem(position, text);
  if (current == -1 && combo->currentIndex() != -1) {
    combo->setCurrentIndex(-1);
  }
  if (combo->isEditable() && combo->currentText() != text_before) {
    combo->setEditText(text_before);
  }
}
void InsertAt(QListWidget* list, int position, const QString& text) {
  QSignalBlocker quiet(list);
  list->insertItem(position, text);
}
void RemoveAt(QComboBox* combo, int index) {
  combo->removeItem(index);
}
void RemoveAt(QListWidget* list, int index) {
  QSignalBlocker quiet(list);
  delete list->takeItem(index);
}
void RemoveAll(QComboBox* combo) {
  combo->clear();
  if (combo->isEditable()) {
    combo->setEditText(QString());
  }
}
void RemoveAll(QListWidget* list) {
  QSignalBlocker quiet(list);
  list->clear();
}

// Entries of a sorted combo or list box are ordered without regard to case, as the desktop platform's
// sorted lists are; an entry equal to existing ones goes after them.
template <typename W>
int SortedPosition(const W* widget, const QString& text) {
  int n = Count(widget);
  int position = 0;
  while (position < n && QString::compare(TextAt(widget, position), text, Qt::CaseInsensitive) <= 0) {
    ++position;
  }
  return position;
}

template <typename W>
int AddEntry(WindowHandle window, int id, std::string_view text) {
  return WithWidget<W>(window, id, -1, [&](W* widget) {
    QString value = Qs(text);
    int position = HasStyle(window, id, kSort) ? SortedPosition(widget, value) : Count(widget);
    InsertAt(widget, position, value);
    return position;
  });
}

template <typename W>
int InsertEntry(WindowHandle window, int id, int index, std::string_view text) {
  return WithWidget<W>(window, id, -1, [&](W* widget) {
    if (index > Count(widget)) {
      return -1;
    }
    int position = index < 0 ? Count(widget) : index;
    InsertAt(widget, position, Qs(text));
    return position;
  });
}

template <typename W>
int DeleteEntry(WindowHandle window, int id, int index) {
  return WithWidget<W>(window, id, -1, [&](W* widget) {
    if (index < 0 || index >= Count(widget)) {
      return -1;
    }
    RemoveAt(widget, index);
    return Count(widget);
  });
}

template <typename W>
std::string EntryText(WindowHandle window, int id, int index) {
  return WithWidget<W>(window, id, std::string(), [&](W* widget) {
    return index < 0 || index >= Count(widget) ? std::string() : Utf8(TextAt(widget, index));
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Control

Control::Control(const Dialog* dialog, int id)
    : window_(dialog != nullptr ? dialog->GetSafeHwnd() : 0), id_(id) {}

bool Control::Exists() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget*) { return true; });
}

void Control::Enable(bool enable) {
  WithWidget<QWidget>(window_, id_, [&](QWidget* w) {
    if (!enable) {
      WindowOfHandle(window_)->ParkFocusOutside(w);
    }
    w->setEnabled(enable);
  });
}

bool Control::IsEnabled() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget* w) { return w->isEnabled(); });
}

void Control::Show(bool show) {
  WithWidget<QWidget>(window_, id_, [&](QWidget* w) {
    if (!show) {
      WindowOfHandle(window_)->ParkFocusOutside(w);
    }
    w->setVisible(show);
  });
}

bool Control::IsVisible() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget* w) { return !w->isHidden(); });
}

void Control::SetFocus() {
  WithWidget<QWidget>(window_, id_, [](QWidget* w) { w->setFocus(Qt::OtherFocusReason); });
}

bool Control::HasFocus() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget* w) {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == w || w->isAncestorOf(focused));
  });
}

void Control::SetText(std::string_view text) {
  WithWidget<QWidget>(window_, id_, [&](QWidget* w) {
    QString value = Qs(text);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(value);
      if (!label->wordWrap()) {
        // A one-line label grows to its text, up to the edge of the dialog.
        int room = label->parentWidget()->width() - label->x();
        int width = std::min(room, std::max(label->width(), label->sizeHint().width()));
        label->resize(width, label->height());
      }
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      box->setTitle(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      edit->setText(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      if (combo->isEditable()) {
        combo->setEditText(value);
      } else {
        combo->setCurrentIndex(combo->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive));
      }
    } else if (auto* ip = dynamic_cast<IpAddressWidget*>(w)) {
      ip->SetText(value);
    }
  });
}

std::string Control::GetText() const {
  return WithWidget<QWidget>(window_, id_, std::string(), [](QWidget* w) -> std::string {
    if (auto* label = qobject_cast<QLabel*>(w)) {
      return Utf8(label->text());
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
      return Utf8(box->title());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      return Utf8(button->text());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      return Utf8(edit->text());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      return Utf8(combo->currentText());
    }
    if (auto* ip = dynamic_cast<IpAddressWidget*>(w)) {
      return Utf8(ip->Text());
    }
    return {};
  });
}

void Control::Redraw() {
  WithWidget<QWidget>(window_, id_, [](QWidget* w) { w->repaint(); });
}

void Control::SetFixedPitchFont() {
  WithWidget<QWidget>(window_, id_, [](QWidget* w) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(w->font().pointSizeF());  // the dialog's size: the layout was measured with it
    w->setFont(font);
  });
}

bool Control::HasFixedPitchFont() const {
  return WithWidget<QWidget>(window_, id_, false,
                             [](QWidget* w) { return QFontInfo(w->font()).fixedPitch(); });
}

// ---------------------------------------------------------------------------------------------------------
// Button

void Button::Click() {
  WithWidget<QAbstractButton>(window_, id_, [](QAbstractButton* button) {
    if (button->isEnabled() && button->isVisibleTo(button->window())) {
      button->click();
    }
  });
}

void Button::SetCheck(bool checked) {
  WithWidget<QAbstractButton>(window_, id_, [&](QAbstractButton* button) {
    QButtonGroup* group = button->group();
    if (!checked && group != nullptr && group->checkedButton() == button) {
      // An exclusive group cannot be emptied by unchecking its checked button.
      group->setExclusive(false);
      button->setChecked(false);
      group->setExclusive(true);
    } else {
      button->setChecked(checked);
    }
  });
}

bool Button::GetCheck() const {
  return WithWidget<QAbstractButton>(window_, id_, false, [](QAbstractButton* b) { return b->isChecked(); });
}

// ---------------------------------------------------------------------------------------------------------
// Edit

void Edit::SetLimitText(int max_chars) {
  WithWidget<QLineEdit>(window_, id_,
                        [&](QLineEdit* edit) { edit->setMaxLength(max_chars > 0 ? max_chars : 32767); });
}

int Edit::GetLimitText() const {
  return WithWidget<QLineEdit>(window_, id_, 0, [](QLineEdit* edit) { return edit->maxLength(); });
}

// ---------------------------------------------------------------------------------------------------------
// ComboBox

int ComboBox::AddString(std::string_view text) {
  return AddEntry<QComboBox>(window_, id_, text);
}

int ComboBox::InsertString(int index, std::string_view text) {
  return InsertEntry<QComboBox>(window_, id_, index, text);
}

int ComboBox::DeleteString(int index) {
  return DeleteEntry<QComboBox>(window_, id_, index);
}

void ComboBox::ResetContent() {
  WithWidget<QComboBox>(window_, id_, [](QComboBox* combo) { RemoveAll(combo); });
}

int ComboBox::GetCount() const {
  return WithWidget<QComboBox>(window_, id_, -1, [](QComboBox* combo) { return combo->count(); });
}

int ComboBox::GetCurSel() const {
  return WithWidget<QComboBox>(window_, id_, -1, [](QComboBox* combo) { return combo->currentIndex(); });
}

int ComboBox::SetCurSel(int index) {
  return WithWidget<QComboBox>(window_, id_, -1, [&](QComboBox* combo) {
    if (index < 0 || index >= combo->count()) {
      combo->setCurrentIndex(-1);
      if (combo->isEditable()) {
        combo->setEditText(QString());
      }
      return -1;
    }
    combo->setCurrentIndex(index);
    return index;
  });
}

std::string ComboBox::GetLBText(int index) const {
  return EntryText<QComboBox>(window_, id_, index);
}

int ComboBox::FindStringExact(std::string_view text) const {
  return WithWidget<QComboBox>(
      window_, id_, -1, [&](QComboBox* combo) { return combo->findText(Qs(text), Qt::MatchFixedString); });
}

void ComboBox::SelectByUser(int index) {
  WithWidget<QComboBox>(window_, id_, [&](QComboBox* combo) {
    if (!combo->isEnabled() || index < 0 || index >= combo->count()) {
      return;
    }
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  });
}

// ---------------------------------------------------------------------------------------------------------
// ListBox

int ListBox::AddString(std::string_view text) {
  return AddEntry<QListWidget>(window_, id_, text);
}

int ListBox::InsertString(int index, std::string_view text) {
  return InsertEntry<QListWidget>(window_, id_, index, text);
}

int ListBox::DeleteString(int index) {
  return DeleteEntry<QListWidget>(window_, id_, index);
}

void ListBox::ResetContent() {
  WithWidget<QListWidget>(window_, id_, [](QListWidget* list) { RemoveAll(list); });
}

int ListBox::GetCount() const {
  return WithWidget<QListWidget>(window_, id_, -1, [](QListWidget* list) { return list->count(); });
}

std::string ListBox::GetText(int index) const {
  return EntryText<QListWidget>(window_, id_, index);
}

int ListBox::GetCurSel() const {
  return WithWidget<QListWidget>(window_, id_, -1, [](QListWidget* list) { return list->currentRow(); });
}

int ListBox::SetCurSel(int index) {
  return WithWidget<QListWidget>(window_, id_, -1, [&](QListWidget* list) {
    if (index < -1 || index >= list->count()) {
      return -1;
    }
    QSignalBlocker quiet(list);
    list->setCurrentRow(index);
    return index;
  });
}

// ---------------------------------------------------------------------------------------------------------
// ListView

namespace {

bool IsRow(const QTreeWidget* view, int item) {
  return item >= 0 && item < view->topLevelItemCount();
}

}  // namespace

int ListView::InsertColumn(int column, std::string_view title, int width_px, Align align) {
  return WithWidget<QTreeWidget>(window_, id_, -1, [&](QTreeWidget* view) {
    int count = view->columnCount();
    // Columns are appended; inserting in the middle is not needed by any dialog of the program.
    if (std::clamp(column, 0, count) != count) {
      return -1;
    }
    view->setColumnCount(count + 1);
    QTreeWidgetItem* header = view->headerItem();
    header->setText(count, Qs(title));
    Qt::Alignment a = align == Align::kCenter  ? Qt::AlignHCenter
                      : align == Align::kRight ? Qt::AlignRight
                                               : Qt::AlignLeft;
    header->setTextAlignment(count, a | Qt::AlignVCenter);
    view->setColumnWidth(count, width_px);
    return count;
  });
}

int ListView::GetColumnCount() const {
  return WithWidget<QTreeWidget>(window_, id_, 0, [](QTreeWidget* view) { return view->columnCount(); });
}

std::string ListView::GetColumnTitle(int column) const {
  return WithWidget<QTreeWidget>(window_, id_, std::string(), [&](QTreeWidget* view) {
    return column < 0 || column >= view->columnCount() ? std::string()
                                                       : Utf8(view->headerItem()->text(column));
  });
}

int ListView::GetColumnWidth(int column) const {
  return WithWidget<QTreeWidget>(window_, id_, 0, [&](QTreeWidget* view) {
    return column >= 0 && column < view->columnCount() ? view->columnWidth(column) : 0;
  });
}

void ListView::SetFullRowSelect(bool full_row) {
  WithWidget<QTreeWidget>(window_, id_, [&](QTreeWidget* view) {
    view->setSelectionBehavior(full_row ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  });
}

int ListView::InsertItem(int index, std::string_view text) {
  return WithWidget<QTreeWidget>(window_, id_, -1, [&](QTreeWidget* view) {
    if (index < 0) {
      return -1;
    }
    int position = std::min(index, view->topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    item->setText(0, Qs(text));
    item->setData(0, kItemDataRole, QVariant::fromValue<qulonglong>(0));
    view->insertTopLevelItem(position, item);
    return position;
  });
}

bool ListView::SetItemText(int item, int column, std::string_view text) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (!IsRow(view, item) || column < 0 || column >= std::max(1, view->columnCount())) {
      return false;
    }
    view->topLevelItem(item)->setText(column, Qs(text));
    return true;
  });
}

std::string ListView::GetItemText(int item, int column) const {
  return WithWidget<QTreeWidget>(window_, id_, std::string(), [&](QTreeWidget* view) {
    return !IsRow(view, item) || column < 0 ? std::string() : Utf8(view->topLevelItem(item)->text(column));
  });
}

int ListView::GetItemCount() const {
  return WithWidget<QTreeWidget>(window_, id_, 0,
                                 [](QTreeWidget* view) { return view->topLevelItemCount(); });
}

bool ListView::DeleteItem(int item) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (!IsRow(view, item)) {
      return false;
    }
    delete view->takeTopLevelItem(item);
    return true;
  });
}

bool ListView::DeleteAllItems() {
  return WithWidget<QTreeWidget>(window_, id_, false, [](QTreeWidget* view) {
    view->clear();
    return true;
  });
}

bool ListView::SetItemData(int item, std::uintptr_t data) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (!IsRow(view, item)) {
      return false;
    }
    view->topLevelItem(item)->setData(0, kItemDataRole, QVariant::fromValue<qulonglong>(data));
    return true;
  });
}

std::uintptr_t ListView::GetItemData(int item) const {
  return WithWidget<QTreeWidget>(window_, id_, std::uintptr_t{0}, [&](QTreeWidget* view) {
    return !IsRow(view, item)
               ? std::uintptr_t{0}
               : static_cast<std::uintptr_t>(view->topLevelItem(item)->data(0, kItemDataRole).toULongLong());
  });
}

int ListView::GetNextSelected(int start) const {
  return WithWidget<QTreeWidget>(window_, id_, -1, [&](QTreeWidget* view) {
    for (int i = std::max(0, start + 1); i < view->topLevelItemCount(); ++i) {
      if (view->topLevelItem(i)->isSelected()) {
        return i;
      }
    }
    return -1;
  });
}

bool ListView::SetItemState(int item, bool selected, bool focused) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (!IsRow(view, item)) {
      return false;
    }
    QTreeWidgetItem* row = view->topLevelItem(item);
    if (selected && view->selectionMode() == QAbstractItemView::SingleSelection) {
      view->clearSelection();
    }
    row->setSelected(selected);
    if (focused) {
      view->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    }
    return true;
  });
}

bool ListView::IsItemSelected(int item) const {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    return IsRow(view, item) && view->topLevelItem(item)->isSelected();
  });
}

bool ListView::IsItemFocused(int item) const {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    return IsRow(view, item) && view->currentItem() == view->topLevelItem(item);
  });
}

void ListView::SetRedraw(bool redraw) {
  WithWidget<QTreeWidget>(window_, id_, [&](QTreeWidget* view) {
    view->setUpdatesEnabled(redraw);
    if (redraw) {
      view->viewport()->update();
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// IpAddressControl

void IpAddressControl::SetAddress(const Bytes& bytes) {
  WithWidget<IpAddressWidget>(window_, id_, [&](IpAddressWidget* ip) { ip->SetBytes(bytes); });
}

int IpAddressControl::GetAddress(Bytes& bytes) const {
  bytes = {0, 0, 0, 0};
  return WithWidget<IpAddressWidget>(window_, id_, 0,
                                     [&](IpAddressWidget* ip) { return ip->GetBytes(bytes); });
}

void IpAddressControl::ClearAddress() {
  WithWidget<IpAddressWidget>(window_, id_, [](IpAddressWidget* ip) { ip->Clear(); });
}

bool IpAddressControl::IsBlank() const {
  return WithWidget<IpAddressWidget>(window_, id_, true, [](IpAddressWidget* ip) { return ip->IsBlank(); });
}

// ---------------------------------------------------------------------------------------------------------
// ProgressBar

void ProgressBar::SetRange(int low, int high) {
  WithWidget<QProgressBar>(window_, id_, [&](QProgressBar* bar) { bar->setRange(low, high); });
}

int ProgressBar::SetPos(int position) {
  return WithWidget<QProgressBar>(window_, id_, 0, [&](QProgressBar* bar) {
    int previous = bar->value();
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    return previous;
  });
}

int ProgressBar::GetPos() const {
  return WithWidget<QProgressBar>(window_, id_, 0, [](QProgressBar* bar) { return bar->value(); });
}

// ---------------------------------------------------------------------------------------------------------
// Menu

namespace {

// The menu item's action in a live window, or nullptr. User-interface thread only.
QAction* FindItem(WindowHandle window, int id) {
  Dialog::Window* live = WindowOfHandle(window);
  if (live == nullptr) {
    return nullptr;
  }
  auto it = live->menu_items.find(id);
  return it != live->menu_items.end() ? it->second : nullptr;
}

}  // namespace

bool Menu::Exists() const {
  return CallOnUiThread([&] {
    Dialog::Window* live = WindowOfHandle(window_);
    return live != nullptr && live->menu_bar != nullptr;
  });
}

void Menu::EnableItem(int id, bool enable) {
  InvokeOnUiThread([&] {
    if (QAction* item = FindItem(window_, id)) {
      item->setEnabled(enable);
    }
  });
}

bool Menu::IsItemEnabled(int id) const {
  return CallOnUiThread([&] {
    QAction* item = FindItem(window_, id);
    return item != nullptr && item->isEnabled();
  });
}

void Menu::Choose(int id) {
  InvokeOnUiThread([&] {
    Dialog::Window* live = WindowOfHandle(window_);
    QAction* item = FindItem(window_, id);
    // A menu bar that is off (a panel runs over the window) takes no choice either.
    if (item != nullptr && item->isEnabled() && live->menu_bar->isEnabled()) {
      item->trigger();
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// DataExchange

DataExchange::DataExchange(Dialog* dialog, bool saving) : window_(dialog->GetSafeHwnd()), saving_(saving) {}

void DataExchange::Text(int id, std::string& value) {
  Control control(window_, id);
  if (saving_) {
    value = control.GetText();
  } else {
    control.SetText(value);
  }
}

void DataExchange::Radio(int first_id, int& index) {
  std::vector<int> members = CallOnUiThread([&] {
    Dialog::Window* live = WindowOfHandle(window_);
    const std::vector<int>* group = live != nullptr ? live->RadioGroup(first_id) : nullptr;
    return group != nullptr ? *group : std::vector<int>{};
  });
  if (saving_) {
    index = -1;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (Button(window_, members[i]).GetCheck()) {
        index = static_cast<int>(i);
        break;
      }
    }
    return;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    Button(window_, members[i]).SetCheck(static_cast<int>(i) == index);
  }
}

void DataExchange::MaxChars(int id, const std::string& value, int max_chars) {
  if (!saving_) {
    Edit(window_, id).SetLimitText(max_chars);
    return;
  }
  if (static_cast<int>(QString::fromStdString(value).size()) > max_chars) {
    failed_ = true;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Single-line text fields

void KeepSingleLine(QLineEdit* edit) {
  // The text before the latest change and the text now, whichever of the two signals comes first.
  struct History {
    QString previous;
    QString current;
  };
  auto history = std::make_shared<History>(History{edit->text(), edit->text()});
  QObject::connect(edit, &QLineEdit::textChanged, edit, [history](const QString& text) {
    if (text != history->current) {
      history->previous = std::exchange(history->current, text);
    }
  });
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, history](const QString& now) {
    static const QRegularExpression kLineBreak(QStringLiteral("[\\r\\n]"));
    if (!now.contains(kLineBreak)) {
      return;
    }
    const QString before = history->current == now ? history->previous : history->current;
    // What the user inserted lies between the text the change kept in front and the text it kept behind.
    qsizetype head = 0;
    while (head < before.size() && head < now.size() && before[head] == now[head]) {
      ++head;
    }
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < now.size() - head &&
           before[before.size() - 1 - tail] == now[now.size() - 1 - tail]) {
      ++tail;
    }
    QString inserted = now.mid(head, now.size() - head - tail);
    qsizetype cut = inserted.indexOf(kLineBreak);
    if (cut >= 0) {
      inserted.truncate(cut);
    }
    edit->setText(now.left(head) + inserted + now.right(tail));
    edit->setCursorPosition(static_cast<int>(head + inserted.size()));
  });
}

}  // namespace kt4::ui
