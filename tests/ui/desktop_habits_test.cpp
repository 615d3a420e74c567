// What the dialog layer does for a Linux desktop's user beyond the desktop platform it replaces: copying
// from lists and texts, context menus, a click on a column's header, labels tied to their fields, windows
// that grow and remember their place, a larger desktop font, and Qt's own texts in the user's language.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/messages.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/settings.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/text_compare.h"
#include "platform/ui/window_impl.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

using kt4::tests::PressKey;
using kt4::tests::Pump;
using kt4::tests::RunModal;
using kt4::tests::WaitUntil;

// Builds one resizable dialog from a control table and drives it with synthetic keys, clicks and
// resizes. The tests that need a window hand a body to WithHabits or RunModal, which calls it
// inside the modal run; the body looks at the dialog through the wrapper classes or through the Qt
// widgets beneath them, and EndDialog lets the run return. HabitDialog keeps the notifications it
// receives in vectors that the body compares. The clipboard, the settings file, LANG and the
// application's font outlive a dialog, so the order of steps that touch them matters.
constexpr int kHabitNameLabel = 400;
constexpr int kHabitName = 401;
constexpr int kHabitList = 402;
constexpr int kHabitLines = 403;
constexpr int kHabitText = 404;
constexpr int kHabitClose = 405;
constexpr int kHabitCount = 406;
constexpr int kHabitAddressLabel = 407;
constexpr int kHabitAddress = 408;

// The order of the rows carries meaning: a label serves the field that follows it, so "&Nazwa"
// stands right before its edit and "&Adres IP" right before the address field. The count label is
// last and so has no field. The four numbers are x, y, width and height in dialog units, which the
// font turns into pixels. kMoveX and kMoveY shift a control as the window grows, kGrowX and kGrowY
// stretch it, and a control with none of them stays put.
const ControlTemplate kHabitControls[] = {
    {kHabitNameLabel, ControlKind::kStatic, "&Nazwa", 5, 7, 30, 8, kNoStyle},
    {kHabitName, ControlKind::kEdit, "", 40, 5, 80, 12, kTabStop | kBorder | kMoveX},
    {kHabitList, ControlKind::kListView, "Lista", 5, 20, 200, 80,
     kTabStop | kReport | kSingleSelection | kBorder | kGrowX | kGrowY},
    {kHabitLines, ControlKind::kListBox, "Odpowiedź", 210, 20, 80, 80, kTabStop | kBorder | kVScroll},
    {kHabitText, ControlKind::kStatic, "Pierwszy wiersz\nDrugi wiersz", 5, 105, 200, 20,
     kSelectable | kTabStop},
    {kHabitAddressLabel, ControlKind::kStatic, "&Adres IP", 210, 105, 40, 8, kNoStyle},
    {kHabitAddress, ControlKind::kIpAddress, "", 210, 115, 80, 14, kTabStop},
    {kHabitClose, ControlKind::kPushButton, "Zamknij", 5, 130, 50, 14, kTabStop | kInitialFocus},
    {kHabitCount, ControlKind::kStatic, "", 60, 133, 140, 8, kMoveY | kGrowX},
};
const DialogTemplate kHabitDialog{
    9201, "Habits", "MS Shell Dlg", 8, 300, 150, kCaption | kSysMenu | kResizable, kHabitControls};

class HabitDialog : public Dialog {
 public:
  HabitDialog() : Dialog(kHabitDialog) {
    MapListNotify(kHabitList, LVN_COLUMNCLICK, [this](int column) { column_clicks.push_back(column); });
    // The row is recorded before on_menu runs, so menu_rows grows even while no menu is set. The
    // test for an empty on_menu is needed because calling an empty std::function throws.
    MapListNotify(kHabitList, NM_RCLICK, [this](int row) {
      menu_rows.push_back(row);
      if (on_menu) {
        on_menu(row);
      }
    });
    // The key names the setting, here "Habits/geometry". It is the same for every HabitDialog,
    // which is how a second object finds the place that the first one left.
    SetPlacementKey("Habits");
  }
  std::vector<int> column_clicks;
  std::vector<int> menu_rows;
  // Empty until a test assigns it. It runs inside the notification, so a menu that it shows
  // finishes before the notification returns.
  std::function<void(int)> on_menu;
};

// Gives the Qt widget under a control for checks that the wrappers do not offer. Callers
// static_cast the result, which checks nothing at run time, so the type they name has to match the
// control's kind.
QWidget* Widget(Dialog& d, int id) {
  return test_hooks::ControlWidget(d, id);
}

void FillList(Dialog& d) {
  ListView list(&d, kHabitList);
  list.InsertColumn(0, "Adres IP", 100);
  list.InsertColumn(1, "Nazwa", 80);
  for (const char* row : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    int at = list.InsertItem(list.GetItemCount(), row);
    list.SetItemText(at, 1, std::string("hala ") + row);
  }
}

// Runs `body` (and then ends the run) once the dialog's window is the active one.
template <typename Body>
void WithHabits(HabitDialog& dialog, Body body) {
  RunModal(dialog, [&](Dialog& d) {
    QWidget* window = test_hooks::WindowWidget(d);
    // Waits because focus and keys depend on the window being active. A failed ASSERT returns from
    // this lambda alone, and then neither the body nor EndDialog is reached.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
    body(d);
    d.EndDialog(IDOK);
  });
}

// Chooses the item `text` of the context menu that the next step opens, from inside its run.
void ChooseFromNextMenu(const QString& text) {
  // Has to be called before the step that opens the menu, because that step blocks until the menu
  // closes. The timer fires in the menu's own event loop. The text is captured by value, since
  // this function has returned by then.
  QTimer::singleShot(0, [text] {
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      // Compares the raw text with its "&", so callers pass "&Drugi" and not "Drugi".
      if (action->text() == text) {
        EXPECT_TRUE(action->isEnabled()) << text.toStdString();
        menu->setActiveAction(action);
        PressKey(Qt::Key_Return);
        return;
      }
    }
    ADD_FAILURE() << "no item " << text.toStdString();
    // Reached when no item matched. Closing the menu lets the blocked call that opened it return,
    // so the test fails instead of hanging.
    menu->close();
  });
}

// Sends just the context menu event, with no mouse press before it, so a row that ends up selected
// was selected by the handling of this event. The point is in viewport coordinates, as visualRect
// gives them. sendEvent is synchronous: a menu opened by the handler has closed when this returns.
void RightClick(QAbstractItemView* view, int row) {
  const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
}

TEST(ListViewHabits, CopiesRowsAsTabbedTextNotifiesHeaderClicksAndContextMenus) {
  HabitDialog dialog;
  WithHabits(dialog, [&](Dialog& d) {
    FillList(d);
    ListView list(&d, kHabitList);
    list.SetFullRowSelect(true);
    EXPECT_EQ(list.GetRowText(1), "10.0.0.2\thala 10.0.0.2");
    // There are three rows, so index 9 is out of range and gives an empty text.
    EXPECT_EQ(list.GetRowText(9), "");

    // Ctrl+C in the list copies the selected row whole, not the cell last clicked.
    list.SetItemState(2, true, true);
    list.SetFocus();
    // Cleared first so that a text left by an earlier copy cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "10.0.0.3\thala 10.0.0.3");

    // A header click is the dialog's to act on; the list does not reorder itself.
    auto* view = static_cast<QTreeWidget*>(Widget(d, kHabitList));
    // Five pixels past the start of section 1 falls inside the second column, hence the single
    // recorded click with index 1.
    QTest::mouseClick(view->header()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(view->header()->sectionPosition(1) + 5, view->header()->height() / 2));
    EXPECT_EQ(dialog.column_clicks, std::vector<int>{1});
    EXPECT_EQ(list.GetItemText(0, 0), "10.0.0.1");
    // The second argument tells whether the order is ascending, so false shows the descending
    // arrow; column -1 below takes the arrow away.
    list.SetSortIndicator(1, false);
    EXPECT_TRUE(view->header()->isSortIndicatorShown());
    EXPECT_EQ(view->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    list.SetSortIndicator(-1, true);
    EXPECT_FALSE(view->header()->isSortIndicatorShown());

    // The context menu's button selects the row it asks about; the menu key asks for the current row.
    RightClick(view, 0);
    EXPECT_TRUE(list.IsItemSelected(0));
    PressKey(Qt::Key_Menu);
    PressKey(Qt::Key_F10, Qt::ShiftModifier);
    // Three requests, three entries: the right click on row 0 made it the current row, and the
    // menu key and Shift+F10 then both ask for that row.
    EXPECT_EQ(dialog.menu_rows, (std::vector<int>{0, 0, 0}));
    // A menu shown from the notification gives the chosen item; disabled ones cannot be chosen.
    const MenuItemTemplate items[] = {{1, "&Pierwszy"}, {0, nullptr}, {2, "&Drugi"}, {3, "&Trzeci"}};
    // The entry with a null text becomes the separator, which is why actions()[1] is checked as
    // one further down.
    const PopupTemplate popup{"", items};
    std::vector<int> chosen;
    dialog.on_menu = [&](int) {
      const int disabled[] = {3};
      // Blocks until the menu closes and returns the id of the chosen item, or 0 when nothing was
      // chosen. The items whose ids are in `disabled` are shown grayed.
      chosen.push_back(d.TrackPopupMenu(popup, disabled));
    };
    ChooseFromNextMenu(QStringLiteral("&Drugi"));
    RightClick(view, 1);
    // Started before the right click for the same reason as ChooseFromNextMenu: RightClick does
    // not return until Escape has closed the menu.
    QTimer::singleShot(0, [] {
      ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
      auto* menu = static_cast<QMenu*>(QApplication::activePopupWidget());
      EXPECT_FALSE(menu->actions().back()->isEnabled());
      EXPECT_TRUE(menu->actions()[1]->isSeparator());
      PressKey(Qt::Key_Escape);
    });
    RightClick(view, 2);
    // The first menu returned id 2 for "&Drugi", the second returned 0.
    EXPECT_EQ(chosen, (std::vector<int>{2, 0})) << "Escape chooses nothing";
    EXPECT_EQ(dialog.menu_rows.back(), 2);
  });
}

TEST(ListBoxHabits, CopiesTheCurrentLineOrEveryLine) {
  HabitDialog dialog;
  WithHabits(dialog, [&](Dialog& d) {
    ListBox lines(&d, kHabitLines);
    for (const char* line : {" IP address : 10.0.0.5", " Subnet mask : 255.0.0.0"}) {
      lines.AddString(line);
    }
    lines.SetCurSel(1);
    lines.SetFocus();
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), " Subnet mask : 255.0.0.0");
    auto* view = static_cast<QAbstractItemView*>(Widget(d, kHabitLines));
    // The item is looked up through the message catalogue, as its label depends on the program's
    // language.
    ChooseFromNextMenu(Qs(kt4::Tr("Kopiuj &wszystko")));
    RightClick(view, 0);
    // The lines are joined by a line break with none after the last, and their leading spaces are
    // kept.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              " IP address : 10.0.0.5\n Subnet mask : 255.0.0.0");
    EXPECT_EQ(lines.GetCurSel(), 0) << "the line asked about is the current one";
  });
}

TEST(StaticHabits, ASelectableTextIsCopiedAndTheInitialFocusIsTheTemplates) {
  HabitDialog dialog;
  WithHabits(dialog, [&](Dialog& d) {
    EXPECT_TRUE(d.GetDlgItem(kHabitClose).HasFocus()) << "the dialog opens on the control the template names";
    auto* text = static_cast<QLabel*>(Widget(d, kHabitText));
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    d.GetDlgItem(kHabitText).SetFocus();
    // The two keys that follow act on the focused widget, so the focus must have arrived: the
    // first selects the whole text, the second copies it.
    ASSERT_TRUE(WaitUntil([&] { return text->hasFocus(); }));
    PressKey(Qt::Key_A, Qt::ControlModifier);
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Pierwszy wiersz\nDrugi wiersz");
  });
}

TEST(LabelHabits, ALabelTakesTheFocusToItsFieldAndReadsWithoutItsMarker) {
  HabitDialog dialog;
  WithHabits(dialog, [&](Dialog& d) {
    EXPECT_EQ(d.GetDlgItem(kHabitNameLabel).GetText(), "Nazwa");
    EXPECT_EQ(static_cast<QLabel*>(Widget(d, kHabitNameLabel))->buddy(), Widget(d, kHabitName));
    // Sent to the window and not to a field, because the label's marker works from wherever the
    // focus is: Alt+A reaches the field after "&Adres IP", Alt+N the one after "&Nazwa".
    QTest::keyClick(test_hooks::WindowWidget(d), Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(d.GetDlgItem(kHabitAddress).HasFocus());
    QTest::keyClick(test_hooks::WindowWidget(d), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(d.GetDlgItem(kHabitName).HasFocus());
    // A label without a field after it keeps its text as it is.
    d.GetDlgItem(kHabitCount).SetText("R&D");
    // With no field to lead to, "&" is not a marker but part of the text, so "R&D" comes back
    // whole.
    EXPECT_EQ(d.GetDlgItem(kHabitCount).GetText(), "R&D");
  });
}

TEST(WindowHabits, AResizableWindowsControlsFollowAndItsPlaceIsRemembered) {
  // Kept outside the inner scope, so that the first dialog is destroyed before the second one is
  // compared with it.
  QRect placed;
  {
    HabitDialog dialog;
    WithHabits(dialog, [&](Dialog& d) {
      QWidget* window = test_hooks::WindowWidget(d);
      const QSize initial = window->size();
      EXPECT_EQ(window->minimumSize(), initial) << "never smaller than the template";
      const QRect list = Widget(d, kHabitList)->geometry();
      const QRect name = Widget(d, kHabitName)->geometry();
      const QRect count = Widget(d, kHabitCount)->geometry();
      const QRect button = Widget(d, kHabitClose)->geometry();
      window->resize(initial + QSize(120, 80));
      Pump(std::chrono::milliseconds(20));
      // The list grows both ways, so its top left corner stays while its right edge moves by 120
      // and its bottom by 80.
      EXPECT_EQ(Widget(d, kHabitList)->geometry(), list.adjusted(0, 0, 120, 80)) << "the list grows";
      EXPECT_EQ(Widget(d, kHabitName)->geometry(), name.translated(120, 0))
          << "the field keeps to the right edge";
      // kMoveY with kGrowX: the label goes down by 80 and gets 120 wider, at the same height.
      EXPECT_EQ(Widget(d, kHabitCount)->geometry(), count.translated(0, 80).adjusted(0, 0, 120, 0));
      EXPECT_EQ(Widget(d, kHabitClose)->geometry(), button) << "the button stays";
      window->move(40, 30);
      Pump(std::chrono::milliseconds(20));
      // Read after the pump, once the move and the resize have been delivered; this is what the
      // end of the run should store.
      placed = window->geometry();
    });
  }
  EXPECT_TRUE(LoadSetting("Habits/geometry").has_value()) << "kept in the settings file";
  HabitDialog again;
  WithHabits(again, [&](Dialog& d) {
    EXPECT_EQ(test_hooks::WindowWidget(d)->geometry(), placed)
        << "the next run opens where the last one ended";
  });
}

TEST(Translations, QtsOwnTextsAreInTheProgramsLanguageAndTheDesktopKnowsTheProgram) {
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kt4config"));
  // The tests run in the program's own language, Polish: the toolkit's file dialogs say so too.
  ASSERT_TRUE(LoadToolkitTranslations()) << "qtbase_pl.qm missing: install qt6-translations-l10n";
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As").toStdString(), "Zachowaj jako");
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy").toStdString(), "S&kopiuj");
  ::setenv("LANG", "en_US.UTF-8", 1);
  // The order matters: LANG changes first, then the program's messages are reloaded, and then the
  // toolkit's translations are loaded for the language now in use.
  kt4::ReloadMessages();
  EXPECT_TRUE(LoadToolkitTranslations());
  // In English the lookup gives back the source text, and loading still reports success.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As").toStdString(), "Save As");
  ::setenv("LANG", "C", 1);
  kt4::ReloadMessages();
  EXPECT_TRUE(LoadToolkitTranslations());
}

TEST(TextOrder, NamesSortAsPeopleReadThemAndSearchesIgnoreCase) {
  // Digits are compared as numbers, 2 before 10. A comparison by characters would put "hala-10"
  // first, since "1" comes before "2".
  EXPECT_LT(CompareTexts("hala-2", "hala-10"), 0);
  EXPECT_LT(CompareTexts("Hala", "hala-1"), 0);
  EXPECT_EQ(CompareTexts("HALA", "hala"), 0);
  EXPECT_GT(CompareTexts("magazyn", "Hala"), 0);
  // Both sides are folded, and the folding has to cover letters beyond ASCII such as Ł and Ó for
  // the search to match.
  EXPECT_NE(FoldCase("Łódź HALA").find(FoldCase("łÓdź hala")), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------
// A larger desktop font

// Sets the application's font, as a desktop's theme does, for a scope.
class DesktopFont {
 public:
  // The old font is saved before the new one is set, and the new one differs from it in size
  // alone. Dialogs meant to see it have to be opened while this object lives.
  explicit DesktopFont(double points) : saved_(QApplication::font()) {
    QFont font = saved_;
    font.setPointSizeF(points);
    QApplication::setFont(font);
  }
  ~DesktopFont() { QApplication::setFont(saved_); }
  DesktopFont(const DesktopFont&) = delete;
  DesktopFont& operator=(const DesktopFont&) = delete;

 private:
  QFont saved_;
};

struct Units {
  double points;
  int base_x, base_y;
  QSize client;
};

// The numbers are copied out during the run because the window does not outlast it. A plain Dialog
// is used, without HabitDialog's placement key, so no remembered place comes into play.
Units UnitsOf(const DialogTemplate& t) {
  Units units{};
  Dialog dialog(t);
  RunModal(dialog, [&](Dialog& d) {
    Dialog::Window* window = WindowOf(&d);
    units = {window->font().pointSizeF(), window->base_x, window->base_y, window->template_client};
    d.EndDialog(IDOK);
  });
  return units;
}

TEST(DesktopFonts, DialogsGrowWithALargerFontAndNeverShrink) {
  // The sizes below are ratios to these 9 points, so the test stops here if the default differs.
  ASSERT_EQ(QApplication::font().pointSizeF(), 9.0) << "the toolkit's own default, with no desktop settings";
  const Units plain = UnitsOf(kHabitDialog);
  // Exactly as the layouts were drawn: 8 points of DejaVu Sans give 7 x 13 pixels a unit.
  EXPECT_EQ(plain.points, 8.0);
  EXPECT_EQ(plain.base_x, 7);
  EXPECT_EQ(plain.base_y, 13);
  // Adding 2 before dividing by 4, and 4 before dividing by 8, rounds to the nearest pixel: 2102 /
  // 4 = 525 wide and 1954 / 8 = 244 high.
  EXPECT_EQ(plain.client, QSize((300 * 7 + 2) / 4, (150 * 13 + 4) / 8));
  {
    DesktopFont smaller(7);
    const Units units = UnitsOf(kHabitDialog);
    // By ratio 7 points against 9 would give about 6.2, but the template's 8 points are the lower
    // limit.
    EXPECT_EQ(units.points, 8.0) << "a smaller desktop font shrinks nothing";
    EXPECT_EQ(units.client, plain.client);
  }
  {
    DesktopFont larger(18);
    const Units units = UnitsOf(kHabitDialog);
    // 18 points against the default 9 is a factor of 2, and 8 x 2 = 16.
    EXPECT_EQ(units.points, 16.0) << "twice the toolkit's default: twice the template's font";
    QFont sixteen(QStringLiteral("MS Shell Dlg"));
    sixteen.setPointSizeF(16);
    const QFontMetrics metrics(sixteen);
    EXPECT_EQ(units.base_y, metrics.height());
    // One pixel is allowed for the rounding of font metrics: at least 13 for twice 7, and at least
    // 25 for twice 13.
    EXPECT_GE(units.base_x, 2 * plain.base_x - 1);
    EXPECT_GE(units.base_y, 2 * plain.base_y - 1);
    // A loose bound that follows from the one on base_x: even 13 pixels a unit give (300 * 13 + 2)
    // / 4 = 975, above 2 * 525 - 150 = 900.
    EXPECT_GE(units.client.width(), 2 * plain.client.width() - 150);
  }
}

}  // namespace
}  // namespace kt4::ui
