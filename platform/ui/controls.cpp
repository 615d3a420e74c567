// Control operations by id. Each runs on the user-interface thread (a worker's call waits for it there)
// and finds its control afresh, so a call on a dialog whose window is gone does nothing.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/ui/application.h"
#include "platform/ui/control_access.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

// Entries of combo boxes and list boxes, one implementation for both. The program's own changes never
// notify (a list box's selection signal is blocked while they run), and inserting into a combo leaves its
// text field and current entry as they were, as on the desktop platform.
int Count(const QComboBox* combo) {
  return combo->count();
}
// Count, TextAt, InsertAt, RemoveAt and RemoveAll are overloaded on the widget type, so the entry
// templates below compile for combo boxes and list boxes alike.
int Count(const QListWidget* list) {
  return list->count();
}
QString TextAt(const QComboBox* combo, int index) {
  return combo->itemText(index);
}
// The index must name an existing entry: QListWidget::item returns null for any other, and the
// result is dereferenced. EntryText and SortedPosition keep their indexes below Count.
QString TextAt(const QListWidget* list, int index) {
  return list->item(index)->text();
}
// Qt selects the first entry put into an empty combo and copies it into an editable text field.
// The state is therefore noted before the insertion: with "abc" typed into an empty combo, adding
// "COM1" still leaves no current entry and "abc" in the field.
void InsertAt(QComboBox* combo, int position, const QString& text) {
  QString text_before = combo->currentText();
  int current = combo->currentIndex();
  combo->insertItem(position, text);
  if (current == -1 && combo->currentIndex() != -1) {
    // This comes before the text is put back, because dropping the current entry also empties an
    // editable combo's field.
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
  // takeItem only detaches the item and passes its ownership to the caller, so it has to be
  // deleted here.
  delete list->takeItem(index);
}
void RemoveAll(QComboBox* combo) {
  combo->clear();
  // Typed text belongs to no entry, so the field is emptied explicitly as well.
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
  // A linear scan that stops at the first entry greater than the text, so it relies on the entries
  // being in order already. With "alpha", "Beta", "beta" in the list, "BETA" passes all three and
  // gets position 3; "Azure" stops at "Beta" and gets 1.
  int n = Count(widget);
  int position = 0;
  while (position < n && QString::compare(TextAt(widget, position), text, Qt::CaseInsensitive) <= 0) {
    ++position;
  }
  return position;
}

// Returns the index the entry received, which in a sorted control need not be the last one, or -1
// when the control is not there. The style is looked up inside the call because the window's data
// is read on the user-interface thread.
template <typename W>
int AddEntry(WindowHandle window, int id, std::string_view text) {
  return WithWidget<W>(window, id, -1, [&](W* widget) {
    QString value = Qs(text);
    int position = HasStyle(window, id, kSort) ? SortedPosition(widget, value) : Count(widget);
    InsertAt(widget, position, value);
    return position;
  });
}

// A negative index appends, and an index past the end is refused. With three entries, -1 and 3
// both insert at 3, while 4 returns -1 and changes nothing. The sort style is not consulted, so an
// entry placed out of order here also affects where SortedPosition stops later.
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

// Returns the number of entries left, not an index: deleting one of three gives 2, and deleting
// the last remaining one gives 0, which is still success. Only -1 means that nothing was deleted.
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

// A bad index and a missing control both give an empty string, so the result alone cannot be told
// from an entry whose text is empty.
template <typename W>
std::string EntryText(WindowHandle window, int id, int index) {
  return WithWidget<W>(window, id, std::string(), [&](W* widget) {
    return index < 0 || index >= Count(widget) ? std::string() : Utf8(TextAt(widget, index));
  });
}

}  // namespace

// Drops each "&" that has a character after it and takes that character literally: "&Port" becomes
// "Port" and "A && B" becomes "A & B". An "&" at the very end marks nothing and is kept.
QString WithoutMnemonic(const QString& text) {
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
      ++i;
    }
    plain += text[i];
  }
  return plain;
}

// ---------------------------------------------------------------------------------------------------------
// Control

Control::Control(const Dialog* dialog, int id)
    : window_(dialog != nullptr ? dialog->GetSafeHwnd() : 0), id_(id) {}

bool Control::Exists() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget*) { return true; });
}

// The focus is dealt with before the widget is disabled, since Qt would otherwise move it on by
// itself when a focused widget is turned off. The window pointer needs no check inside the lambda:
// WithWidget has just found the widget through the same live window, on the same thread.
void Control::Enable(bool enable) {
  WithWidget<QWidget>(window_, id_, [&](QWidget* w) {
    if (!enable) {
      WindowOfHandle(window_)->ParkFocusOutside(w);
    }
    w->setEnabled(enable);
  });
}

// Qt also reports a control as disabled while a parent of it is disabled, so this can be false
// without a call of Enable(false).
bool Control::IsEnabled() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget* w) { return w->isEnabled(); });
}

// Hiding a focused widget makes Qt move the focus just as disabling does, hence the same order as
// in Enable.
void Control::Show(bool show) {
  WithWidget<QWidget>(window_, id_, [&](QWidget* w) {
    if (!show) {
      WindowOfHandle(window_)->ParkFocusOutside(w);
    }
    w->setVisible(show);
  });
}

// Tests the control's own hidden flag instead of QWidget::isVisible, which is false for everything
// in a window that is not shown. A control that was not hidden thus counts as visible even before
// its dialog appears.
bool Control::IsVisible() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget* w) { return !w->isHidden(); });
}

void Control::SetFocus() {
  WithWidget<QWidget>(window_, id_, [](QWidget* w) { w->setFocus(Qt::OtherFocusReason); });
}

// Focus on a child widget counts too, because in a composite control an inner field holds the
// focus, not the control itself.
bool Control::HasFocus() const {
  return WithWidget<QWidget>(window_, id_, false, [](QWidget* w) {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == w || w->isAncestorOf(focused));
  });
}

// The widget's kind decides which property is the text; a control of a kind not listed is left
// unchanged. GetText goes through the same kinds.
void Control::SetText(std::string_view text) {
  WithWidget<QWidget>(window_, id_, [&](QWidget* w) {
    QString value = Qs(text);
    if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(value);
      NameByLabel(label);
      if (!label->wordWrap()) {
        // A one-line label grows to its text, up to the edge of the dialog.
        int room = label->parentWidget()->width() - label->x();
        // The label does not shrink to a shorter text, but the room left in the parent caps it. At
        // x 200 in a parent 300 wide, a label 60 wide whose text needs 140 gets 100; if the text
        // needs only 40, it stays at 60.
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
        // A fixed list can only show one of its entries, so the text must match one completely,
        // case included. Without a match findText returns -1, which clears the selection.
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
      // QLabel treats "&" as a mnemonic mark only when it has a buddy; without one the character
      // is shown as it stands and so belongs to the text. Button texts below are returned with
      // their marks.
      return Utf8(label->buddy() != nullptr ? WithoutMnemonic(label->text()) : label->text());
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

// repaint draws at once, where update would wait for the event loop, so progress shows even if the
// caller keeps the user-interface thread busy afterwards.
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
  // QFontInfo describes the font actually in use, which may differ from the one requested through
  // QFont.
  return WithWidget<QWidget>(window_, id_, false,
                             [](QWidget* w) { return QFontInfo(w->font()).fixedPitch(); });
}

// ---------------------------------------------------------------------------------------------------------
// Button

void Button::Click() {
  WithWidget<QAbstractButton>(window_, id_, [](QAbstractButton* button) {
    // Acts only where a user could click. Visibility is tested relative to the window, so a button
    // in a dialog that is not on screen can still be clicked unless it or a container of it is
    // hidden.
    if (button->isEnabled() && button->isVisibleTo(button->window())) {
      button->click();
    }
  });
}

void Button::SetCheck(bool checked) {
  WithWidget<QAbstractButton>(window_, id_, [&](QAbstractButton* button) {
    QButtonGroup* group = button->group();
    // Checking a button of an exclusive group makes Qt uncheck the others, so only taking away the
    // group's one check needs the detour. DataExchange::Radio depends on it to show a group with
    // no choice.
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
  // A limit of zero or less restores 32767, QLineEdit's own default. Qt cuts text already in the
  // field down to a smaller limit.
  WithWidget<QLineEdit>(window_, id_,
                        [&](QLineEdit* edit) { edit->setMaxLength(max_chars > 0 ? max_chars : 32767); });
}

int Edit::GetLimitText() const {
  return WithWidget<QLineEdit>(window_, id_, 0, [](QLineEdit* edit) { return edit->maxLength(); });
}

// A negative end means the end of the text, and both ends are clamped to it. With five characters,
// (2, -1) selects the last three, and (4, 2) becomes an empty selection at 4 because the end
// cannot fall before the start.
void Edit::SetSel(int start, int end) {
  WithWidget<QLineEdit>(window_, id_, [&](QLineEdit* edit) {
    const int length = static_cast<int>(edit->text().size());
    const int from = std::clamp(start, 0, length);
    const int to = end < 0 ? length : std::clamp(end, from, length);
    edit->setSelection(from, to - from);
  });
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

// -1 stands for a missing control, 0 for an empty one.
int ComboBox::GetCount() const {
  return WithWidget<QComboBox>(window_, id_, -1, [](QComboBox* combo) { return combo->count(); });
}

int ComboBox::GetCurSel() const {
  return WithWidget<QComboBox>(window_, id_, -1, [](QComboBox* combo) { return combo->currentIndex(); });
}

// An index out of range clears the selection, and the text of an editable combo with it, and
// returns -1. SetCurSel(-1) is thus the way to select nothing, and its -1 is no sign of failure.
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

// Compares whole texts without regard to case, unlike the lookup in SetText: "com1" finds "COM1".
// The result is the first match, or -1.
int ComboBox::FindStringExact(std::string_view text) const {
  return WithWidget<QComboBox>(
      window_, id_, -1, [&](QComboBox* combo) { return combo->findText(Qs(text), Qt::MatchFixedString); });
}

// Qt emits activated only for a user's choice, not for setCurrentIndex, so it is emitted by hand,
// after the change, so that handlers already see the new entry. It is also emitted when the index
// was current before.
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

// Unlike the combo box, an index past the end leaves the selection alone. -1 is accepted and
// clears it, so a returned -1 covers both cases. Signals are blocked so that only a user's
// selection notifies.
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
// IpAddressControl

void IpAddressControl::SetAddress(const Bytes& bytes) {
  WithWidget<IpAddressWidget>(window_, id_, [&](IpAddressWidget* ip) { ip->SetBytes(bytes); });
}

int IpAddressControl::GetAddress(Bytes& bytes) const {
  // Cleared first, so that a missing control leaves four zero bytes and the result 0, not whatever
  // the caller had in the buffer.
  bytes = {0, 0, 0, 0};
  return WithWidget<IpAddressWidget>(window_, id_, 0,
                                     [&](IpAddressWidget* ip) { return ip->GetBytes(bytes); });
}

void IpAddressControl::ClearAddress() {
  WithWidget<IpAddressWidget>(window_, id_, [](IpAddressWidget* ip) { ip->Clear(); });
}

// A control that is not there counts as blank.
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
    // QProgressBar ignores a value outside its range, so without the clamp the bar would stay
    // where it was: with a range of 0 to 100, 120 now shows as 100.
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

// An unknown item or a closed window reads as disabled.
bool Menu::IsItemEnabled(int id) const {
  return CallOnUiThread([&] {
    QAction* item = FindItem(window_, id);
    return item != nullptr && item->isEnabled();
  });
}

void Menu::Choose(int id) {
  InvokeOnUiThread([&] {
    // May be null here; it is dereferenced below only after an item was found, which takes a live
    // window.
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

// When saving, the control's text goes into the value, otherwise the value goes into the control.
// Saving from a missing control empties the value.
void DataExchange::Text(int id, std::string& value) {
  Control control(window_, id);
  if (saving_) {
    value = control.GetText();
  } else {
    control.SetText(value);
  }
}

// The index is a position within the group, not a control id: if the second of three buttons is
// checked, it is 1. Saving gives -1 when none is checked or the group is not found; loading -1
// unchecks every member.
void DataExchange::Radio(int first_id, int& index) {
  // The ids are copied on the user-interface thread because the group belongs to the window; each
  // button is then reached by its own call.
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

// Loading limits what can be typed, and saving checks the value passed in, so Text for the same
// field has to run first. The length is counted in UTF-16 units, as QLineEdit counts it, not in
// UTF-8 bytes: "é" is one. A failure is only ever set here, so a later field that fits does not
// undo it.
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
  // Both handlers share this history and keep it alive through their captures. With the field as
  // context object, the connections end when the field is destroyed.
  auto history = std::make_shared<History>(History{edit->text(), edit->text()});
  QObject::connect(edit, &QLineEdit::textChanged, edit, [history](const QString& text) {
    // A signal that repeats the current text must not push it into previous, or the text before
    // the edit would be lost.
    if (text != history->current) {
      history->previous = std::exchange(history->current, text);
    }
  });
  // textEdited comes only from the user's edits, so text set by the program is not cut.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, history](const QString& now) {
    static const QRegularExpression kLineBreak(QStringLiteral("[\\r\\n]"));
    if (!now.contains(kLineBreak)) {
      return;
    }
    // If textChanged came first, current is already the new text and the old one is in previous;
    // if not, current still holds the old one.
    const QString before = history->current == now ? history->previous : history->current;
    // What the user inserted lies between the text the change kept in front and the text it kept behind.
    qsizetype head = 0;
    while (head < before.size() && head < now.size() && before[head] == now[head]) {
      ++head;
    }
    qsizetype tail = 0;
    // The tail may not reach into the head. When "aa" becomes "a\naa", the head is 1 and the tail
    // stops at 1, which gives "aa" again; a tail of 2 would count one "a" twice and give "aaa".
    while (tail < before.size() - head && tail < now.size() - head &&
           before[before.size() - 1 - tail] == now[now.size() - 1 - tail]) {
      ++tail;
    }
    QString inserted = now.mid(head, now.size() - head - tail);
    qsizetype cut = inserted.indexOf(kLineBreak);
    // Only the part up to the first break is kept. Pasting "X\nY" into the middle of "abcd" gives
    // head 2, tail 2 and inserted "X", so the field becomes "abXcd" with the cursor at 3. A paste
    // that starts with a break inserts nothing.
    if (cut >= 0) {
      inserted.truncate(cut);
    }
    // setText emits textChanged but not textEdited, so the history follows and this handler is not
    // entered again. It also moves the cursor to the end, which is why the position is set
    // afterwards.
    edit->setText(now.left(head) + inserted + now.right(tail));
    edit->setCursorPosition(static_cast<int>(head + inserted.size()));
  });
}

}  // namespace kt4::ui
