// Control operations by id. Each runs on the user-interface thread (a worker's call waits for it there)
// and finds its control afresh, so a call on a dialog whose window is gone does nothing.
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionFrame>
#include <QTreeWidget>

#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

QString Qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string Utf8(const QString& text) {
  return text.toStdString();
}

// The control's widget as the given type, or nullptr. User-interface thread only.
template <typename W>
W* Widget(const Dialog* dialog, int id) {
  Dialog::Window* window = WindowOf(dialog);
  if (window == nullptr) {
    return nullptr;
  }
  return dynamic_cast<W*>(window->Find(id));
}

constexpr int kItemDataRole = Qt::UserRole + 1;

// Entries of a sorted combo or list box are ordered without regard to case, as the desktop platform's
// sorted lists are; an entry equal to existing ones goes after them.
template <typename CountFn, typename TextFn>
int SortedPosition(const QString& text, CountFn count, TextFn text_at) {
  int n = count();
  int position = 0;
  while (position < n && QString::compare(text_at(position), text, Qt::CaseInsensitive) <= 0) {
    ++position;
  }
  return position;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Control

bool Control::Exists() const {
  return CallOnUiThread([&] { return Widget<QWidget>(dialog_, id_) != nullptr; });
}

void Control::Enable(bool enable) {
  InvokeOnUiThread([&] {
    if (auto* w = Widget<QWidget>(dialog_, id_)) {
      w->setEnabled(enable);
    }
  });
}

bool Control::IsEnabled() const {
  return CallOnUiThread([&] {
    auto* w = Widget<QWidget>(dialog_, id_);
    return w != nullptr && w->isEnabled();
  });
}

void Control::Show(bool show) {
  InvokeOnUiThread([&] {
    if (auto* w = Widget<QWidget>(dialog_, id_)) {
      w->setVisible(show);
    }
  });
}

bool Control::IsVisible() const {
  return CallOnUiThread([&] {
    auto* w = Widget<QWidget>(dialog_, id_);
    return w != nullptr && !w->isHidden();
  });
}

void Control::SetFocus() {
  InvokeOnUiThread([&] {
    if (auto* w = Widget<QWidget>(dialog_, id_)) {
      w->setFocus(Qt::OtherFocusReason);
    }
  });
}

bool Control::HasFocus() const {
  return CallOnUiThread([&] {
    if (auto* ip = Widget<IpAddressWidget>(dialog_, id_)) {
      return ip->HasFieldFocus();
    }
    if (auto* combo = Widget<QComboBox>(dialog_, id_)) {
      return combo->hasFocus() || (combo->lineEdit() != nullptr && combo->lineEdit()->hasFocus());
    }
    auto* w = Widget<QWidget>(dialog_, id_);
    return w != nullptr && w->hasFocus();
  });
}

void Control::SetText(std::string_view text) {
  InvokeOnUiThread([&] {
    QString value = Qs(text);
    if (auto* label = Widget<QLabel>(dialog_, id_)) {
      label->setText(value);
      if (!label->wordWrap()) {
        // A one-line label grows to its text, up to the edge of the dialog.
        int room = label->parentWidget()->width() - label->x();
        int width = std::min(room, std::max(label->width(), label->sizeHint().width()));
        label->resize(width, label->height());
      }
    } else if (auto* box = Widget<QGroupBox>(dialog_, id_)) {
      box->setTitle(value);
    } else if (auto* button = Widget<QAbstractButton>(dialog_, id_)) {
      button->setText(value);
    } else if (auto* edit = Widget<QLineEdit>(dialog_, id_)) {
      edit->setText(value);
    } else if (auto* combo = Widget<QComboBox>(dialog_, id_)) {
      if (combo->isEditable()) {
        combo->setEditText(value);
      } else {
        combo->setCurrentIndex(combo->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive));
      }
    } else if (auto* ip = Widget<IpAddressWidget>(dialog_, id_)) {
      ip->SetText(value);
    }
  });
}

std::string Control::GetText() const {
  return CallOnUiThread([&]() -> std::string {
    if (auto* label = Widget<QLabel>(dialog_, id_)) {
      return Utf8(label->text());
    }
    if (auto* box = Widget<QGroupBox>(dialog_, id_)) {
      return Utf8(box->title());
    }
    if (auto* button = Widget<QAbstractButton>(dialog_, id_)) {
      return Utf8(button->text());
    }
    if (auto* edit = Widget<QLineEdit>(dialog_, id_)) {
      return Utf8(edit->text());
    }
    if (auto* combo = Widget<QComboBox>(dialog_, id_)) {
      return Utf8(combo->currentText());
    }
    if (auto* ip = Widget<IpAddressWidget>(dialog_, id_)) {
      return Utf8(ip->Text());
    }
    return {};
  });
}

void Control::Redraw() {
  InvokeOnUiThread([&] {
    if (auto* w = Widget<QWidget>(dialog_, id_)) {
      w->repaint();
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// Button

void Button::Click() {
  InvokeOnUiThread([&] {
    auto* button = Widget<QAbstractButton>(dialog_, id_);
    if (button != nullptr && button->isEnabled() && button->isVisibleTo(button->window())) {
      button->click();
    }
  });
}

void Button::SetCheck(bool checked) {
  InvokeOnUiThread([&] {
    if (auto* button = Widget<QAbstractButton>(dialog_, id_)) {
      QButtonGroup* group = button->group();
      if (!checked && group != nullptr && group->checkedButton() == button) {
        // An exclusive group cannot be emptied by unchecking its checked button.
        group->setExclusive(false);
        button->setChecked(false);
        group->setExclusive(true);
      } else {
        button->setChecked(checked);
      }
    }
  });
}

bool Button::GetCheck() const {
  return CallOnUiThread([&] {
    auto* button = Widget<QAbstractButton>(dialog_, id_);
    return button != nullptr && button->isChecked();
  });
}

// ---------------------------------------------------------------------------------------------------------
// Edit

void Edit::SetLimitText(int max_chars) {
  InvokeOnUiThread([&] {
    if (auto* edit = Widget<QLineEdit>(dialog_, id_)) {
      edit->setMaxLength(max_chars > 0 ? max_chars : 32767);
    }
  });
}

int Edit::GetLimitText() const {
  return CallOnUiThread([&] {
    auto* edit = Widget<QLineEdit>(dialog_, id_);
    return edit != nullptr ? edit->maxLength() : 0;
  });
}

// ---------------------------------------------------------------------------------------------------------
// ComboBox

namespace {

// Inserting must not change the text field or the current entry, as on the desktop platform.
int InsertEntry(QComboBox* combo, int position, const QString& text) {
  QString text_before = combo->currentText();
  int current = combo->currentIndex();
  combo->insertItem(position, text);
  if (current == -1 && combo->currentIndex() != -1) {
    combo->setCurrentIndex(-1);
  }
  if (combo->isEditable() && combo->currentText() != text_before) {
    combo->setEditText(text_before);
  }
  return position;
}

}  // namespace

int ComboBox::AddString(std::string_view text) {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    if (combo == nullptr) {
      return -1;
    }
    QString value = Qs(text);
    int position = combo->count();
    if (WindowOf(dialog_)->styles[id_] & kSort) {
      position = SortedPosition(
          value, [&] { return combo->count(); }, [&](int i) { return combo->itemText(i); });
    }
    return InsertEntry(combo, position, value);
  });
}

int ComboBox::InsertString(int index, std::string_view text) {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    if (combo == nullptr || index > combo->count()) {
      return -1;
    }
    return InsertEntry(combo, index < 0 ? combo->count() : index, Qs(text));
  });
}

int ComboBox::DeleteString(int index) {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    if (combo == nullptr || index < 0 || index >= combo->count()) {
      return -1;
    }
    combo->removeItem(index);
    return combo->count();
  });
}

void ComboBox::ResetContent() {
  InvokeOnUiThread([&] {
    if (auto* combo = Widget<QComboBox>(dialog_, id_)) {
      combo->clear();
      if (combo->isEditable()) {
        combo->setEditText(QString());
      }
    }
  });
}

int ComboBox::GetCount() const {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    return combo != nullptr ? combo->count() : -1;
  });
}

int ComboBox::GetCurSel() const {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    return combo != nullptr ? combo->currentIndex() : -1;
  });
}

int ComboBox::SetCurSel(int index) {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    if (combo == nullptr) {
      return -1;
    }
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
  return CallOnUiThread([&]() -> std::string {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    if (combo == nullptr || index < 0 || index >= combo->count()) {
      return {};
    }
    return Utf8(combo->itemText(index));
  });
}

int ComboBox::FindStringExact(std::string_view text) const {
  return CallOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    return combo != nullptr ? combo->findText(Qs(text), Qt::MatchFixedString) : -1;
  });
}

void ComboBox::SelectByUser(int index) {
  InvokeOnUiThread([&] {
    auto* combo = Widget<QComboBox>(dialog_, id_);
    if (combo == nullptr || !combo->isEnabled() || index < 0 || index >= combo->count()) {
      return;
    }
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  });
}

// ---------------------------------------------------------------------------------------------------------
// ListBox

int ListBox::AddString(std::string_view text) {
  return CallOnUiThread([&] {
    auto* list = Widget<QListWidget>(dialog_, id_);
    if (list == nullptr) {
      return -1;
    }
    QString value = Qs(text);
    int position = list->count();
    if (WindowOf(dialog_)->styles[id_] & kSort) {
      position = SortedPosition(
          value, [&] { return list->count(); }, [&](int i) { return list->item(i)->text(); });
    }
    list->insertItem(position, value);
    return position;
  });
}

int ListBox::InsertString(int index, std::string_view text) {
  return CallOnUiThread([&] {
    auto* list = Widget<QListWidget>(dialog_, id_);
    if (list == nullptr || index > list->count()) {
      return -1;
    }
    int position = index < 0 ? list->count() : index;
    list->insertItem(position, Qs(text));
    return position;
  });
}

int ListBox::DeleteString(int index) {
  return CallOnUiThread([&] {
    auto* list = Widget<QListWidget>(dialog_, id_);
    if (list == nullptr || index < 0 || index >= list->count()) {
      return -1;
    }
    delete list->takeItem(index);
    return list->count();
  });
}

void ListBox::ResetContent() {
  InvokeOnUiThread([&] {
    if (auto* list = Widget<QListWidget>(dialog_, id_)) {
      list->clear();
    }
  });
}

int ListBox::GetCount() const {
  return CallOnUiThread([&] {
    auto* list = Widget<QListWidget>(dialog_, id_);
    return list != nullptr ? list->count() : -1;
  });
}

std::string ListBox::GetText(int index) const {
  return CallOnUiThread([&]() -> std::string {
    auto* list = Widget<QListWidget>(dialog_, id_);
    if (list == nullptr || index < 0 || index >= list->count()) {
      return {};
    }
    return Utf8(list->item(index)->text());
  });
}

int ListBox::GetCurSel() const {
  return CallOnUiThread([&] {
    auto* list = Widget<QListWidget>(dialog_, id_);
    return list != nullptr ? list->currentRow() : -1;
  });
}

int ListBox::SetCurSel(int index) {
  return CallOnUiThread([&] {
    auto* list = Widget<QListWidget>(dialog_, id_);
    if (list == nullptr || index < -1 || index >= list->count()) {
      return -1;
    }
    list->setCurrentRow(index);
    return index;
  });
}

// ---------------------------------------------------------------------------------------------------------
// ListView

int ListView::InsertColumn(int column, std::string_view title, int width_px, Align align) {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr) {
      return -1;
    }
    int count = view->columnCount();
    int position = std::clamp(column, 0, count);
    // Columns are appended; inserting in the middle is not needed by any dialog of the program.
    if (position != count) {
      return -1;
    }
    view->setColumnCount(count + 1);
    QTreeWidgetItem* header = view->headerItem();
    header->setText(position, Qs(title));
    Qt::Alignment a = align == Align::kCenter  ? Qt::AlignHCenter
                      : align == Align::kRight ? Qt::AlignRight
                                               : Qt::AlignLeft;
    header->setTextAlignment(position, a | Qt::AlignVCenter);
    view->setColumnWidth(position, width_px);
    return position;
  });
}

int ListView::GetColumnCount() const {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    return view != nullptr ? view->columnCount() : 0;
  });
}

std::string ListView::GetColumnTitle(int column) const {
  return CallOnUiThread([&]() -> std::string {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || column < 0 || column >= view->columnCount()) {
      return {};
    }
    return Utf8(view->headerItem()->text(column));
  });
}

int ListView::GetColumnWidth(int column) const {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    return view != nullptr && column >= 0 && column < view->columnCount() ? view->columnWidth(column) : 0;
  });
}

void ListView::SetFullRowSelect(bool full_row) {
  InvokeOnUiThread([&] {
    if (auto* view = Widget<QTreeWidget>(dialog_, id_)) {
      view->setSelectionBehavior(full_row ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    }
  });
}

int ListView::InsertItem(int index, std::string_view text) {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || index < 0) {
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
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || item < 0 || item >= view->topLevelItemCount() || column < 0 ||
        column >= std::max(1, view->columnCount())) {
      return false;
    }
    view->topLevelItem(item)->setText(column, Qs(text));
    return true;
  });
}

std::string ListView::GetItemText(int item, int column) const {
  return CallOnUiThread([&]() -> std::string {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || item < 0 || item >= view->topLevelItemCount() || column < 0) {
      return {};
    }
    return Utf8(view->topLevelItem(item)->text(column));
  });
}

int ListView::GetItemCount() const {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    return view != nullptr ? view->topLevelItemCount() : 0;
  });
}

bool ListView::DeleteItem(int item) {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || item < 0 || item >= view->topLevelItemCount()) {
      return false;
    }
    delete view->takeTopLevelItem(item);
    return true;
  });
}

bool ListView::DeleteAllItems() {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr) {
      return false;
    }
    view->clear();
    return true;
  });
}

bool ListView::SetItemData(int item, std::uintptr_t data) {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || item < 0 || item >= view->topLevelItemCount()) {
      return false;
    }
    view->topLevelItem(item)->setData(0, kItemDataRole, QVariant::fromValue<qulonglong>(data));
    return true;
  });
}

std::uintptr_t ListView::GetItemData(int item) const {
  return CallOnUiThread([&]() -> std::uintptr_t {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || item < 0 || item >= view->topLevelItemCount()) {
      return 0;
    }
    return static_cast<std::uintptr_t>(view->topLevelItem(item)->data(0, kItemDataRole).toULongLong());
  });
}

int ListView::GetNextSelected(int start) const {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr) {
      return -1;
    }
    for (int i = std::max(0, start + 1); i < view->topLevelItemCount(); ++i) {
      if (view->topLevelItem(i)->isSelected()) {
        return i;
      }
    }
    return -1;
  });
}

bool ListView::SetItemState(int item, bool selected, bool focused) {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    if (view == nullptr || item < 0 || item >= view->topLevelItemCount()) {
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
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    return view != nullptr && item >= 0 && item < view->topLevelItemCount() &&
           view->topLevelItem(item)->isSelected();
  });
}

bool ListView::IsItemFocused(int item) const {
  return CallOnUiThread([&] {
    auto* view = Widget<QTreeWidget>(dialog_, id_);
    return view != nullptr && item >= 0 && item < view->topLevelItemCount() &&
           view->currentItem() == view->topLevelItem(item);
  });
}

void ListView::SetRedraw(bool redraw) {
  InvokeOnUiThread([&] {
    if (auto* view = Widget<QTreeWidget>(dialog_, id_)) {
      view->setUpdatesEnabled(redraw);
      if (redraw) {
        view->viewport()->update();
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// IpAddressControl

void IpAddressControl::SetAddress(const Bytes& bytes) {
  InvokeOnUiThread([&] {
    if (auto* ip = Widget<IpAddressWidget>(dialog_, id_)) {
      ip->SetBytes(bytes);
    }
  });
}

int IpAddressControl::GetAddress(Bytes& bytes) const {
  return CallOnUiThread([&] {
    bytes = {0, 0, 0, 0};
    auto* ip = Widget<IpAddressWidget>(dialog_, id_);
    return ip != nullptr ? ip->GetBytes(bytes) : 0;
  });
}

void IpAddressControl::ClearAddress() {
  InvokeOnUiThread([&] {
    if (auto* ip = Widget<IpAddressWidget>(dialog_, id_)) {
      ip->Clear();
    }
  });
}

bool IpAddressControl::IsBlank() const {
  return CallOnUiThread([&] {
    auto* ip = Widget<IpAddressWidget>(dialog_, id_);
    return ip == nullptr || ip->IsBlank();
  });
}

// ---------------------------------------------------------------------------------------------------------
// ProgressBar

void ProgressBar::SetRange(int low, int high) {
  InvokeOnUiThread([&] {
    if (auto* bar = Widget<QProgressBar>(dialog_, id_)) {
      bar->setRange(low, high);
    }
  });
}

int ProgressBar::SetPos(int position) {
  return CallOnUiThread([&] {
    auto* bar = Widget<QProgressBar>(dialog_, id_);
    if (bar == nullptr) {
      return 0;
    }
    int previous = bar->value();
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    return previous;
  });
}

int ProgressBar::GetPos() const {
  return CallOnUiThread([&] {
    auto* bar = Widget<QProgressBar>(dialog_, id_);
    return bar != nullptr ? bar->value() : 0;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Menu

bool Menu::Exists() const {
  return CallOnUiThread([&] {
    auto* window = WindowOf(dialog_);
    return window != nullptr && window->menu_bar != nullptr;
  });
}

void Menu::EnableItem(int id, bool enable) {
  InvokeOnUiThread([&] {
    auto* window = WindowOf(dialog_);
    if (window == nullptr) {
      return;
    }
    auto it = window->menu_items.find(id);
    if (it != window->menu_items.end()) {
      it->second->setEnabled(enable);
    }
  });
}

bool Menu::IsItemEnabled(int id) const {
  return CallOnUiThread([&] {
    auto* window = WindowOf(dialog_);
    if (window == nullptr) {
      return false;
    }
    auto it = window->menu_items.find(id);
    return it != window->menu_items.end() && it->second->isEnabled();
  });
}

void Menu::Choose(int id) {
  InvokeOnUiThread([&] {
    auto* window = WindowOf(dialog_);
    if (window == nullptr) {
      return;
    }
    auto it = window->menu_items.find(id);
    if (it != window->menu_items.end() && it->second->isEnabled()) {
      it->second->trigger();
    }
  });
}

// ---------------------------------------------------------------------------------------------------------
// DataExchange

void DataExchange::Text(int id, std::string& value) {
  Control control(dialog_, id);
  if (saving_) {
    value = control.GetText();
  } else {
    control.SetText(value);
  }
}

void DataExchange::Radio(int first_id, int& index) {
  std::vector<int> members = CallOnUiThread([&] {
    auto* window = WindowOf(dialog_);
    const std::vector<int>* group = window != nullptr ? window->RadioGroup(first_id) : nullptr;
    return group != nullptr ? *group : std::vector<int>{};
  });
  if (saving_) {
    index = -1;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (Button(dialog_, members[i]).GetCheck()) {
        index = static_cast<int>(i);
        break;
      }
    }
    return;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    Button(dialog_, members[i]).SetCheck(static_cast<int>(i) == index);
  }
}

void DataExchange::MaxChars(int id, const std::string& value, int max_chars) {
  if (!saving_) {
    Edit(dialog_, id).SetLimitText(max_chars);
    return;
  }
  if (static_cast<int>(QString::fromStdString(value).size()) > max_chars) {
    failed_ = true;
  }
}

// ---------------------------------------------------------------------------------------------------------
// IpAddressWidget

IpAddressWidget::IpAddressWidget(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::NoFrame);
  setContentsMargins(2, 2, 2, 2);
  setAutoFillBackground(false);
  setBackgroundRole(QPalette::Base);
  for (int i = 0; i < 4; ++i) {
    auto* field = new QLineEdit(this);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(new QIntValidator(0, 999, field));
    // Only the first field is a tab stop: Tab leaves the control, '.' and the arrows move between fields.
    field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    field->installEventFilter(this);
    QObject::connect(field, &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
    fields_[i] = field;
  }
  setFocusProxy(fields_[0]);
  setFocusPolicy(Qt::StrongFocus);
}

void IpAddressWidget::resizeEvent(QResizeEvent*) {
  // Four fields with a dot drawn between each pair; the dots are labels placed in the gaps.
  const QRect inner = contentsRect();
  const int dot = std::max(4, fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2);
  const int field_width = (inner.width() - 3 * dot) / 4;
  int x = inner.left();
  for (int i = 0; i < 4; ++i) {
    fields_[i]->setGeometry(x, inner.top(), field_width, inner.height());
    x += field_width;
    if (i < 3) {
      auto* label = findChild<QLabel*>(QStringLiteral("dot%1").arg(i));
      if (label == nullptr) {
        label = new QLabel(QStringLiteral("."), this);
        label->setObjectName(QStringLiteral("dot%1").arg(i));
        label->setAlignment(Qt::AlignCenter);
        label->show();
      }
      label->setGeometry(x, inner.top(), dot, inner.height());
      x += dot;
    }
  }
}

void IpAddressWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame option;
  option.initFrom(this);
  option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (HasFieldFocus()) {
    option.state |= QStyle::State_HasFocus;
  }
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

void IpAddressWidget::OnEdited(int index) {
  QLineEdit* field = fields_[index];
  // The validator lets "300" through while typing; the field holds at most 255.
  bool ok = false;
  int value = field->text().toInt(&ok);
  if (ok && value > 255) {
    field->setText(QStringLiteral("255"));
  }
  if (field->text().size() == 3 && field->cursorPosition() == 3 && index < 3) {
    fields_[index + 1]->setFocus(Qt::OtherFocusReason);
    fields_[index + 1]->selectAll();
  }
}

bool IpAddressWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) {
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  int index = -1;
  for (int i = 0; i < 4; ++i) {
    if (fields_[i] == watched) {
      index = i;
    }
  }
  if (index < 0) {
    return false;
  }
  QLineEdit* field = fields_[index];
  if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && index < 3) {
    if (!field->text().isEmpty()) {
      fields_[index + 1]->setFocus(Qt::OtherFocusReason);
      fields_[index + 1]->selectAll();
    }
    return true;
  }
  if (key->key() == Qt::Key_Right && field->cursorPosition() == field->text().size() && index < 3) {
    fields_[index + 1]->setFocus(Qt::OtherFocusReason);
    fields_[index + 1]->setCursorPosition(0);
    return true;
  }
  if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Backspace) && field->cursorPosition() == 0 &&
      !field->hasSelectedText() && index > 0) {
    fields_[index - 1]->setFocus(Qt::OtherFocusReason);
    fields_[index - 1]->setCursorPosition(fields_[index - 1]->text().size());
    return true;
  }
  return false;
}

void IpAddressWidget::SetBytes(const IpAddressControl::Bytes& bytes) {
  for (int i = 0; i < 4; ++i) {
    fields_[i]->setText(QString::number(bytes[i]));
  }
}

int IpAddressWidget::GetBytes(IpAddressControl::Bytes& bytes) const {
  int filled = 0;
  for (int i = 0; i < 4; ++i) {
    const QString text = fields_[i]->text();
    bytes[i] = text.isEmpty() ? 0 : static_cast<std::uint8_t>(std::min(255, text.toInt()));
    filled += text.isEmpty() ? 0 : 1;
  }
  return filled;
}

void IpAddressWidget::Clear() {
  for (QLineEdit* field : fields_) {
    field->clear();
  }
}

bool IpAddressWidget::IsBlank() const {
  return std::all_of(fields_.begin(), fields_.end(), [](QLineEdit* f) { return f->text().isEmpty(); });
}

QString IpAddressWidget::Text() const {
  if (IsBlank()) {
    return QString();
  }
  QStringList parts;
  for (QLineEdit* field : fields_) {
    parts << field->text();
  }
  return parts.join(QLatin1Char('.'));
}

void IpAddressWidget::SetText(const QString& text) {
  Clear();
  const QStringList parts = text.split(QLatin1Char('.'));
  for (int i = 0; i < 4 && i < parts.size(); ++i) {
    const QString& part = parts[i];
    bool digits = !part.isEmpty() && part.size() <= 3 && std::all_of(part.begin(), part.end(), [](QChar c) {
      return c.isDigit() && c.unicode() < 128;
    });
    if (digits) {
      fields_[i]->setText(QString::number(std::min(255, part.toInt())));
    }
  }
}

bool IpAddressWidget::HasFieldFocus() const {
  return std::any_of(fields_.begin(), fields_.end(), [](QLineEdit* f) { return f->hasFocus(); });
}

}  // namespace kt4::ui
