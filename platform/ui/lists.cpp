// List views and list boxes: the operations by id, and what they do for the user beyond the desktop
// platform's own (copying with Ctrl+C, context menus, a click on a column's header).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/base/messages.h"
#include "platform/ui/control_access.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

// The ampersand marks the letter that works as the menu shortcut. The text is looked up with Tr
// only when the menu is built.
constexpr const char* kCopyLine = kt4::TrMark("&Kopiuj");
constexpr const char* kCopyAll = kt4::TrMark("Kopiuj &wszystko");

// Column widths of the program are pixels at the template's font size.
int Scaled(WindowHandle window, int width_px) {
  // With a scale of 1.5, a width of 100 becomes 150. A handle with no live window gives the width
  // back unchanged.
  Dialog::Window* live = WindowOfHandle(window);
  return live != nullptr ? static_cast<int>(std::lround(width_px * live->scale)) : width_px;
}
// The inverse of Scaled, for widths read back from the view. Both round to whole pixels, so below
// scale 1 a width may not come back exactly: at 0.5, 5 is stored as 3 (2.5 rounded up) and read
// back as 6.
int Unscaled(WindowHandle window, int width_px) {
  Dialog::Window* live = WindowOfHandle(window);
  return live != nullptr ? static_cast<int>(std::lround(width_px / live->scale)) : width_px;
}

// One row as tab-separated cells, in column order. Column 0 is read even when the view has no
// columns, matching what SetItemText lets a caller write.
QString RowText(const QTreeWidget* view, const QTreeWidgetItem* item) {
  QStringList cells;
  for (int column = 0; column < std::max(1, view->columnCount()); ++column) {
    cells << item->text(column);
  }
  return cells.join(QLatin1Char('\t'));
}

// The selected rows, one a line, in the list's order.
QString SelectedRowsText(const QTreeWidget* view) {
  // The view's selection state is tested row by row, so the order in which the user picked the
  // rows plays no part. No selection gives an empty string, which Copy takes as nothing to do.
  QStringList lines;
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    if (view->topLevelItem(i)->isSelected()) {
      lines << RowText(view, view->topLevelItem(i));
    }
  }
  return lines.join(QLatin1Char('\n'));
}

// The Menu key counts with any modifier held, but F10 only with Shift alone: Ctrl+Shift+F10 is not
// a menu key.
bool IsMenuKey(const QKeyEvent* key) {
  return key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
}

// Copying and context menus for one list view or list box, watching the list and its viewport.
class ListUserActions : public QObject {
 public:
  // The list is the parent, so this object is deleted along with it. Both widgets need the filter
  // because key presses go to the list itself, while the mouse's context menu events arrive at its
  // viewport.
  ListUserActions(Dialog::Window* window, QAbstractItemView* list, int id)
      : QObject(list), window_(window), list_(list), id_(id) {
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
  }

  // Returning true ends the event here, before the list's own handling; false lets the list go on
  // with it, as for the arrow keys.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::Copy)) {
        Copy();
        return true;
      }
      if (IsMenuKey(key)) {
        // The point is left empty because ContextMenu works out its own position for the keyboard.
        ContextMenu(/*by_mouse=*/false, QPoint());
        return true;
      }
      return false;
    }
    if (event->type() == QEvent::ContextMenu) {
      auto* menu = static_cast<QContextMenuEvent*>(event);
      ContextMenu(menu->reason() == QContextMenuEvent::Mouse, menu->globalPos());
      return true;
    }
    return false;
  }

 private:
  // Valid only for a list box: the cast is unchecked. Copy and ContextMenu get here only after
  // ruling out a QTreeWidget, so a list of any third kind must not be given to this class.
  QString CurrentLine() const {
    auto* box = static_cast<QListWidget*>(list_);
    return box->currentItem() != nullptr ? box->currentItem()->text() : QString();
  }

  // A list view copies all its selected rows, a list box its current line. When there is no text
  // the clipboard keeps what it had.
  void Copy() {
    if (auto* view = qobject_cast<QTreeWidget*>(list_)) {
      QString text = SelectedRowsText(view);
      if (!text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
      }
    } else if (QString line = CurrentLine(); !line.isEmpty()) {
      QGuiApplication::clipboard()->setText(line);
    }
  }

  // The mouse asks for the row under the pointer, the keyboard for the current row.
  void ContextMenu(bool by_mouse, QPoint global) {
    // indexAt expects viewport coordinates, hence the mapping from the global point. The index is
    // invalid when the pointer is on empty space below the rows.
    QModelIndex index =
        by_mouse ? list_->indexAt(list_->viewport()->mapFromGlobal(global)) : list_->currentIndex();
    // A click on empty space leaves the current row and the selection as they were.
    if (by_mouse && index.isValid()) {
      list_->setCurrentIndex(index);  // as the desktop does: the row asked about is the one selected
    }
    if (!by_mouse) {
      // From the keyboard the menu opens at the lower left corner of the current row, or in the
      // middle of the viewport when there is no current row or it has no visible rectangle.
      QRect at = index.isValid() ? list_->visualRect(index) : QRect();
      global =
          list_->viewport()->mapToGlobal(at.isValid() ? at.bottomLeft() : list_->viewport()->rect().center());
    }
    // Stored before the notification goes out, because Dialog::TrackPopupMenu opens its menu at
    // this point.
    window_->popup_at = global;
    if (qobject_cast<QTreeWidget*>(list_) != nullptr) {
      // A list view shows no menu of its own: the dialog is told the row, or -1 when no row was
      // asked about, and decides what to do.
      window_->NotifyList(id_, NM_RCLICK, index.isValid() ? index.row() : -1);
      return;
    }
    // A list box's own menu.
    auto* box = static_cast<QListWidget*>(list_);
    QMenu menu(list_);
    QAction* copy_line = menu.addAction(Qs(kt4::Tr(kCopyLine)));
    QAction* copy_all = menu.addAction(Qs(kt4::Tr(kCopyAll)));
    // The current line is not always the one under the pointer: after a click on empty space this
    // still offers the row that was current before.
    copy_line->setEnabled(!CurrentLine().isEmpty());
    copy_all->setEnabled(box->count() > 0);
    // Blocks until the menu closes. A dismissed menu gives a null action, which matches neither
    // entry, so nothing is copied.
    QAction* chosen = menu.exec(global);
    if (chosen == copy_line) {
      QGuiApplication::clipboard()->setText(CurrentLine());
    } else if (chosen == copy_all) {
      QStringList lines;
      for (int i = 0; i < box->count(); ++i) {
        lines << box->item(i)->text();
      }
      QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    }
  }

  Dialog::Window* window_;
  QAbstractItemView* list_;
  int id_;
};

}  // namespace

// The pointer is not kept because the constructor hands the object to the list as its child.
void AddListUserActions(Dialog::Window* window, QAbstractItemView* list, int id) {
  new ListUserActions(window, list, id);
}

void SetClipboardText(std::string_view text) {
  InvokeOnUiThread([&] {
    // The clipboard belongs to the application object, so without one the call does nothing.
    if (QGuiApplication::instance() != nullptr) {
      QGuiApplication::clipboard()->setText(Qs(text));
    }
  });
}

// Shows the popup and waits for a choice, returning the chosen item's id. 0 stands for no choice,
// and also for a call off the UI thread or without a window, so an entry that must be told apart
// needs an id other than 0.
int Dialog::TrackPopupMenu(const PopupTemplate& popup, std::span<const int> disabled) {
  if (!IsUiThread() || window_ == nullptr) {
    return 0;
  }
  QMenu menu(window_);
  std::map<QAction*, int> ids;
  for (const MenuItemTemplate& item : popup.items) {
    // Both conditions are needed for a separator; an item with a text and id 0 is still added as
    // an entry.
    if (item.id == 0 && item.text == nullptr) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(Qs(kt4::Tr(item.text)));
    // Items are greyed by id, so entries that share an id are disabled together.
    action->setEnabled(std::find(disabled.begin(), disabled.end(), item.id) == disabled.end());
    ids[action] = item.id;
  }
  QPointer<Window> window = window_;
  QAction* chosen = menu.exec(window_->popup_at);
  if (window.isNull() || chosen == nullptr) {
    return 0;
  }
  return ids[chosen];
}

// ---------------------------------------------------------------------------------------------------------
// ListView

namespace {

// Row numbers are positions among the top-level items, from 0. The methods below use this check to
// refuse a stale or negative number before touching an item.
bool IsRow(const QTreeWidget* view, int item) {
  return item >= 0 && item < view->topLevelItemCount();
}

}  // namespace

// Returns the new column's index, or -1 when refused.
int ListView::InsertColumn(int column, std::string_view title, int width_px, Align align) {
  return WithWidget<QTreeWidget>(window_, id_, -1, [&](QTreeWidget* view) {
    // A number past the end is taken as an append: with two columns, 5 is clamped to 2 and the new
    // column gets index 2. Asking for 1 stays 1, differs from the count and is refused.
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
    // The call sets the whole alignment at once, so the vertical flag has to go in with the
    // horizontal one. It applies to the header's title.
    header->setTextAlignment(count, a | Qt::AlignVCenter);
    view->setColumnWidth(count, Scaled(window_, width_px));
    return count;
  });
}

int ListView::GetColumnCount() const {
  return WithWidget<QTreeWidget>(window_, id_, 0, [](QTreeWidget* view) { return view->columnCount(); });
}

// An unknown column gives an empty string, the same as a column without a title.
std::string ListView::GetColumnTitle(int column) const {
  return WithWidget<QTreeWidget>(window_, id_, std::string(), [&](QTreeWidget* view) {
    return column < 0 || column >= view->columnCount() ? std::string()
                                                       : Utf8(view->headerItem()->text(column));
  });
}

// The width comes back in the program's pixels, the unit InsertColumn and SetColumnWidth take, not
// in those on the screen.
int ListView::GetColumnWidth(int column) const {
  return WithWidget<QTreeWidget>(window_, id_, 0, [&](QTreeWidget* view) {
    return column >= 0 && column < view->columnCount() ? Unscaled(window_, view->columnWidth(column)) : 0;
  });
}

void ListView::SetFullRowSelect(bool full_row) {
  WithWidget<QTreeWidget>(window_, id_, [&](QTreeWidget* view) {
    view->setSelectionBehavior(full_row ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  });
}

// Returns the row's actual position, which callers should use instead of the index they asked for:
// with three rows, index 10 inserts at 3. A negative index is refused with -1.
int ListView::InsertItem(int index, std::string_view text) {
  return WithWidget<QTreeWidget>(window_, id_, -1, [&](QTreeWidget* view) {
    if (index < 0) {
      return -1;
    }
    int position = std::min(index, view->topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    item->setText(0, Qs(text));
    // The row's value lives in column 0 under its own role, apart from the text, where SetItemData
    // and GetItemData look for it.
    item->setData(0, kItemDataRole, QVariant::fromValue<qulonglong>(0));
    view->insertTopLevelItem(position, item);
    return position;
  });
}

bool ListView::SetItemText(int item, int column, std::string_view text) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    // Column 0 is accepted even when the view has no columns yet.
    if (!IsRow(view, item) || column < 0 || column >= std::max(1, view->columnCount())) {
      return false;
    }
    view->topLevelItem(item)->setText(column, Qs(text));
    return true;
  });
}

std::string ListView::GetItemText(int item, int column) const {
  return WithWidget<QTreeWidget>(window_, id_, std::string(), [&](QTreeWidget* view) {
    // The column needs no upper check: an item answers with an empty text for a column it holds
    // nothing in.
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
    // Taking the item out passes its ownership to this code, so it has to be deleted here. The
    // rows after it move up by one; a caller deleting several rows should go from the last to the
    // first.
    delete view->takeTopLevelItem(item);
    return true;
  });
}

bool ListView::DeleteAllItems() {
  return WithWidget<QTreeWidget>(window_, id_, false, [](QTreeWidget* view) {
    // Removes the rows only; the columns and their titles stay.
    view->clear();
    return true;
  });
}

// The value is kept as a plain number. If it stands for a pointer, the caller still owns the
// object: deleting the row does not free it.
bool ListView::SetItemData(int item, std::uintptr_t data) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (!IsRow(view, item)) {
      return false;
    }
    view->topLevelItem(item)->setData(0, kItemDataRole, QVariant::fromValue<qulonglong>(data));
    return true;
  });
}

// 0 means either no such row or a row whose value is 0, as it is after InsertItem.
std::uintptr_t ListView::GetItemData(int item) const {
  return WithWidget<QTreeWidget>(window_, id_, std::uintptr_t{0}, [&](QTreeWidget* view) {
    return !IsRow(view, item)
               ? std::uintptr_t{0}
               : static_cast<std::uintptr_t>(view->topLevelItem(item)->data(0, kItemDataRole).toULongLong());
  });
}

// Searches after start, so -1 begins at the first row and each result can be passed back in. With
// rows 1 and 4 selected, -1 gives 1, 1 gives 4 and 4 gives -1, the end.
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
    // Selecting an item from code does not apply the view's single-selection mode, so the earlier
    // selection has to be cleared first or two rows would stay selected.
    if (selected && view->selectionMode() == QAbstractItemView::SingleSelection) {
      view->clearSelection();
    }
    row->setSelected(selected);
    // focused set to false leaves the current row where it is. NoUpdate moves the focus without
    // altering the selection just set.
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

// Turn redrawing off around a long run of changes and on again afterwards. It is a plain switch,
// not a counter: the first call with true resumes painting however many calls turned it off.
void ListView::SetRedraw(bool redraw) {
  WithWidget<QTreeWidget>(window_, id_, [&](QTreeWidget* view) {
    view->setUpdatesEnabled(redraw);
    if (redraw) {
      view->viewport()->update();
    }
  });
}

// Takes the program's pixels, as InsertColumn does. A width of 0 is allowed; a negative one or an
// unknown column changes nothing and gives false.
bool ListView::SetColumnWidth(int column, int width_px) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (column < 0 || column >= view->columnCount() || width_px < 0) {
      return false;
    }
    view->setColumnWidth(column, Scaled(window_, width_px));
    return true;
  });
}

void ListView::SetSortIndicator(int column, bool ascending) {
  WithWidget<QTreeWidget>(window_, id_, [&](QTreeWidget* view) {
    QHeaderView* header = view->header();
    // A column outside the view, such as -1, is the way to take the arrow off the header.
    if (column < 0 || column >= view->columnCount()) {
      header->setSortIndicatorShown(false);
      header->setSortIndicator(-1, Qt::AscendingOrder);
      return;
    }
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
  });
}

bool ListView::EnsureVisible(int item) {
  return WithWidget<QTreeWidget>(window_, id_, false, [&](QTreeWidget* view) {
    if (!IsRow(view, item)) {
      return false;
    }
    // Scrolls only as far as needed; a row already in view does not move.
    view->scrollToItem(view->topLevelItem(item));
    return true;
  });
}

// The same tab-separated text that Ctrl+C gives for a selected row. An unknown row gives an empty
// string.
std::string ListView::GetRowText(int item) const {
  return WithWidget<QTreeWidget>(window_, id_, std::string(), [&](QTreeWidget* view) {
    return IsRow(view, item) ? Utf8(RowText(view, view->topLevelItem(item))) : std::string();
  });
}

}  // namespace kt4::ui
